// The sync against a local Radicale (Debian's package, started here on 127.0.0.1), at 1,000
// and 10,000 records:
//   first sync up (every record sent)  ÷  curl sending the same cards one PUT at a time
//   first sync down into an empty phone book
//   a run without changes, and a run with one change: requests and ms
// Usage: bench_sync [RECORDS...]   (the tool is looked for beside this program)

#include "bench_common.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string g_dir;
std::string g_tool;
std::string g_origin;
pid_t g_server = 0;
constexpr char User[] = "alice";
constexpr char Password[] = "bench-password";

std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void write(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size())
        bench::die("cannot write a file in the temporary folder");
    std::fclose(f);
}

void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        bench::die("no free port");
    const int port = ntohs(a.sin_port);
    close(s);
    return port;
}

void startRadicale()
{
    const int port = freePort();
    write(g_dir + "/users", std::string(User) + ":" + Password + "\n");
    write(g_dir + "/config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port) +
                                 "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + g_dir +
                                 "/users\nhtpasswd_encryption = plain\n[storage]\n"
                                 "filesystem_folder = " +
                                 g_dir +
                                 "/storage\n[logging]\nlevel = warning\n[web]\ntype = none\n");
    g_server = fork();
    if (g_server == 0) {
        const std::string config = g_dir + "/config";
        execlp("radicale", "radicale", "--config", config.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    g_origin = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 200; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (up)
            return;
        usleep(50000);
    }
    bench::die("radicale did not start (apt-get install radicale)");
}

void stopRadicale()
{
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
    }
}

std::string curlAuth()
{
    return " -u " + quoted(std::string(User) + ":" + Password);
}

void makeBook(const std::string &name)
{
    const std::string body =
        "<?xml version=\"1.0\"?><d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:"
        "carddav\"><d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/>"
        "</d:resourcetype></d:prop></d:set></d:mkcol>";
    run("curl -sf -o /dev/null -X MKCOL" + curlAuth() + " --data " + quoted(body) + " " +
        quoted(g_origin + "/alice/" + name + "/"));
}

struct Figures {
    long requests = -1;
    double ms = 0;
};

// One run of the tool; the figures are those of its summary line.
Figures sync(const std::string &db, const std::string &book)
{
    const std::string command = "ZORVEK_CARDDAV_PASSWORD=" + quoted(Password) + " " +
                                quoted(g_tool) + " sync --url " +
                                quoted(g_origin + "/alice/" + book + "/") + " --user " + User +
                                " " + quoted(db) + " </dev/null 2>&1";
    const auto start = bench::Clock::now();
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (p && std::fgets(buf, sizeof buf, p))
        out = buf; // the last line is the summary
    if (!p || pclose(p) != 0) {
        std::fprintf(stderr, "sync failed: %s", out.c_str());
        std::exit(1);
    }
    Figures f;
    f.ms = bench::msSince(start);
    const auto at = out.rfind("; ");
    if (at != std::string::npos)
        f.requests = std::atol(out.c_str() + at + 2);
    return f;
}

void sql(const std::string &db, const char *statement)
{
    sqlite3 *h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK ||
        sqlite3_exec(h, statement, nullptr, nullptr, nullptr) != SQLITE_OK)
        bench::die(sqlite3_errmsg(h));
    sqlite3_close(h);
}

// The cards the tool sent, sent again by curl into another book: one process, one PUT after
// the other, keeping the connection where the server allows.
double curlOneAtATime(const std::string &db, const std::string &book)
{
    sqlite3 *h = nullptr;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK ||
        sqlite3_prepare_v2(h, "SELECT TBL_PERSON_ID, CARD FROM TBL_SYNC_STATE", -1, &s, nullptr) !=
            SQLITE_OK)
        bench::die("cannot read the sync state");
    std::string config = "user = \"" + std::string(User) + ":" + Password + "\"\n";
    const std::string cards = g_dir + "/cards-" + book;
    run("mkdir -p " + quoted(cards));
    while (sqlite3_step(s) == SQLITE_ROW) {
        const std::string key = std::to_string(sqlite3_column_int64(s, 0));
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
        write(cards + "/" + key + ".vcf", text ? text : "");
        config += "url = \"" + g_origin + "/alice/" + book + "/" + key +
                  ".vcf\"\nupload-file = \"" + cards + "/" + key +
                  ".vcf\"\noutput = \"/dev/null\"\n";
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    write(g_dir + "/curl.cfg", config);
    const auto start = bench::Clock::now();
    run("curl -sf -H 'Expect:' -H 'If-None-Match: *' -H 'Content-Type: text/vcard' -K " +
        quoted(g_dir + "/curl.cfg"));
    return bench::msSince(start);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {1000, 10000};
    std::string here(argv[0]);
    here = here.find('/') == std::string::npos ? "." : here.substr(0, here.rfind('/'));
    g_tool = here + "/zorvek-phonebook-db";
    if (access(g_tool.c_str(), X_OK) != 0)
        bench::die("build zorvek-phonebook-db first");
    char templ[] = "/tmp/bench_sync.XXXXXX";
    if (!mkdtemp(templ))
        bench::die("no temporary folder");
    g_dir = templ;
    startRadicale();

    for (const long n : sizes) {
        const std::string size = std::to_string(n);
        const std::string up = g_dir + "/up-" + size + ".mdb";
        const std::string down = g_dir + "/down-" + size + ".mdb";
        run(quoted(g_tool) + " init --sample " + size + " " + quoted(up) + " >/dev/null");
        run(quoted(g_tool) + " init " + quoted(down) + " >/dev/null");
        makeBook("up" + size);
        makeBook("curl" + size);

        const Figures first = sync(up, "up" + size);
        const double curlMs = curlOneAtATime(up, "curl" + size);
        const Figures pulled = sync(down, "up" + size);
        sync(up, "up" + size); // notes the server's token after the first run's own cards
        const Figures quiet = sync(up, "up" + size);
        sql(up, "UPDATE TBL_PERSON SET TXT1 = 'changed' WHERE TBL_PERSON_ID = 2");
        const Figures one = sync(up, "up" + size);

        std::printf("%ld records:\n", n);
        std::printf("  first sync up:      %6ld requests %9.0f ms   curl one PUT at a time "
                    "%9.0f ms   ratio %.2f\n",
                    first.requests, first.ms, curlMs, first.ms / curlMs);
        std::printf("  first sync down:    %6ld requests %9.0f ms\n", pulled.requests, pulled.ms);
        std::printf("  run without changes: %5ld requests %9.0f ms\n", quiet.requests, quiet.ms);
        std::printf("  run with one change: %5ld requests %9.0f ms\n", one.requests, one.ms);
        std::fflush(stdout);
    }
    stopRadicale();
    run("rm -rf " + quoted(g_dir));
    return 0;
}
