// The sync against a local Radicale (Debian's package, started here on 127.0.0.1), at 1,000
// and 10,000 records:
//   first sync up (every record sent)  ÷  curl sending the same cards one PUT at a time
//   first sync down into an empty phone book
//   a first sync of a phone book whose records all match the cards there
//   a run without changes, and a run with one change: requests and ms
// The tool and curl send at the same time, each to a Radicale of its own, so both see the same
// machine (Radicale's cost per new card grows with the cards already stored, which makes a
// first sync of 10,000 cards take about an hour for each).
// Usage: bench_sync [RECORDS...]   (the tool is looked for beside this program)

#include "bench_common.h"
#include "bench_targets.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string g_dir;
std::string g_tool;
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

std::string read(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        bench::die("cannot read a file in the temporary folder");
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    return text;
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

// One Radicale with a storage folder of its own.
struct Radicale {
    pid_t pid = 0;
    std::string origin;
};

Radicale startRadicale(const std::string &name)
{
    const int port = freePort();
    const std::string dir = g_dir + "/" + name;
    run("mkdir -p " + quoted(dir));
    write(dir + "/users", std::string(User) + ":" + Password + "\n");
    write(dir + "/config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port) +
                               "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + dir +
                               "/users\nhtpasswd_encryption = plain\n[storage]\n"
                               "filesystem_folder = " +
                               dir + "/storage\n[logging]\nlevel = warning\n[web]\ntype = none\n");
    Radicale r;
    r.pid = fork();
    if (r.pid == 0) {
        const std::string config = dir + "/config";
        execlp("radicale", "radicale", "--config", config.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    r.origin = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 200; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (up)
            return r;
        usleep(50000);
    }
    bench::die("radicale did not start (apt-get install radicale)");
}

void stopRadicale(const Radicale &r)
{
    if (r.pid > 0) {
        kill(r.pid, SIGTERM);
        waitpid(r.pid, nullptr, 0);
    }
}

std::string curlAuth()
{
    return " -u " + quoted(std::string(User) + ":" + Password);
}

void makeBook(const Radicale &server, const std::string &name)
{
    const std::string body =
        "<?xml version=\"1.0\"?><d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:"
        "carddav\"><d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/>"
        "</d:resourcetype></d:prop></d:set></d:mkcol>";
    run("curl -sf -o /dev/null -X MKCOL" + curlAuth() + " --data " + quoted(body) + " " +
        quoted(server.origin + "/alice/" + name + "/"));
}

struct Figures {
    long requests = -1;
    double ms = 0;
};

// One run of the tool; the figures are those of its summary line.
Figures sync(const Radicale &server, const std::string &db, const std::string &book)
{
    const std::string command = "ZORVEK_CARDDAV_PASSWORD=" + quoted(Password) + " " +
                                quoted(g_tool) + " sync --url " +
                                quoted(server.origin + "/alice/" + book + "/") + " --user " + User +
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

// The cards the tool will send, made ready for curl: the tool's vCard export of the book with
// the UID line the sync adds (a card the sync sends is that export's card with its UID after
// VERSION), each named by its UID as the sync names it. Key 1 is not synced, so not sent.
std::string curlConfig(const Radicale &server, const std::string &db, const std::string &book)
{
    const std::string cards = g_dir + "/cards-" + book;
    run("mkdir -p " + quoted(cards));
    run(quoted(g_tool) + " export --format vcard --output " + quoted(cards + "/all.vcf") + " " +
        quoted(db) + " >/dev/null");
    const std::string all = read(cards + "/all.vcf");

    sqlite3 *h = nullptr;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK ||
        sqlite3_prepare_v2(h, "SELECT TBL_PERSON_ID FROM TBL_PERSON ORDER BY TBL_PERSON_ID", -1, &s,
                           nullptr) != SQLITE_OK)
        bench::die("cannot read the keys");
    const std::string end = "END:VCARD\r\n";
    const std::string version = "VERSION:4.0\r\n";
    std::string config = "user = \"" + std::string(User) + ":" + Password + "\"\n";
    size_t at = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const size_t next = all.find(end, at);
        if (next == std::string::npos)
            bench::die("the export has fewer cards than the book has records");
        std::string card = all.substr(at, next + end.size() - at);
        at = next + end.size();
        const std::int64_t key = sqlite3_column_int64(s, 0);
        if (key == 1)
            continue;
        // "zorvek-" and 16 characters, as long as the sync's own UIDs
        const std::string uid = "zorvek-benchcurl0000000-" + std::to_string(key);
        card.insert(card.find(version) + version.size(), "UID:" + uid + "\r\n");
        write(cards + "/" + uid + ".vcf", card);
        config += "url = \"" + server.origin + "/alice/" + book + "/" + uid +
                  ".vcf\"\nupload-file = \"" + cards + "/" + uid +
                  ".vcf\"\noutput = \"/dev/null\"\n";
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    const std::string path = g_dir + "/curl-" + book + ".cfg";
    write(path, config);
    return path;
}

// curl sends the cards one PUT after the other in one process, keeping the connection where
// the server allows.
double curlOneAtATime(const std::string &config)
{
    const auto start = bench::Clock::now();
    run("curl -sf --fail-early -H 'Expect:' -H 'If-None-Match: *' -H 'Content-Type: text/vcard' "
        "-K " +
        quoted(config));
    return bench::msSince(start);
}

// A first sync of a phone book whose records are all on the server already (as after
// importing the phone's export): a copy of `synced` without the sync's tables, paired with
// the cards by their texts. It should cost the listing and the fetch, not a PUT per record.
Figures matchingFirstSync(const Radicale &server, const std::string &synced,
                          const std::string &book)
{
    const std::string copy = synced + "-again.mdb";
    run("cp " + quoted(synced) + " " + quoted(copy));
    sql(copy, "DROP TABLE TBL_SYNC_STATE; DROP TABLE TBL_SYNC_SETTINGS");
    return sync(server, copy, book);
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
    const Radicale server = startRadicale("tool");
    const Radicale curlServer = startRadicale("curl");

    for (const long n : sizes) {
        const std::string size = std::to_string(n);
        const std::string up = g_dir + "/up-" + size + ".mdb";
        const std::string down = g_dir + "/down-" + size + ".mdb";
        run(quoted(g_tool) + " init --sample " + size + " " + quoted(up) + " >/dev/null");
        run(quoted(g_tool) + " init " + quoted(down) + " >/dev/null");
        makeBook(server, "up" + size);
        makeBook(curlServer, "curl" + size);
        const std::string config = curlConfig(curlServer, up, "curl" + size);

        double curlMs = 0;
        std::thread curl([&] { curlMs = curlOneAtATime(config); });
        const Figures first = sync(server, up, "up" + size);
        curl.join();
        const Figures pulled = sync(server, down, "up" + size);
        const Figures matched = matchingFirstSync(server, down, "up" + size);
        sync(server, up, "up" + size); // notes the server's token after the first run's own cards
        const Figures quiet = sync(server, up, "up" + size);
        sql(up, "UPDATE TBL_PERSON SET TXT1 = 'changed' WHERE TBL_PERSON_ID = 2");
        const Figures one = sync(server, up, "up" + size);

        // The first sync's target holds from 10,000 records on; below, curl's and the tool's
        // times are too close to the noise to mark.
        std::printf("%ld records:\n", n);
        std::printf("  first sync up:      %6ld requests %9.0f ms   curl one PUT at a time "
                    "%9.0f ms   ratio %.2f%s%s\n",
                    first.requests, first.ms, curlMs, first.ms / curlMs,
                    n >= 10000 ? "   target <= 1" : "",
                    n >= 10000 ? bench::targets.mark(first.ms / curlMs <= 1) : "");
        std::printf("  first sync down:    %6ld requests %9.0f ms\n", pulled.requests, pulled.ms);
        std::printf("  first sync, all matching: %ld requests %9.0f ms   target <= 30 requests%s\n",
                    matched.requests, matched.ms, bench::targets.mark(matched.requests <= 30));
        std::printf("  run without changes: %5ld requests %9.0f ms   target <= 2 requests%s\n",
                    quiet.requests, quiet.ms, bench::targets.mark(quiet.requests <= 2));
        std::printf("  run with one change: %5ld requests %9.0f ms   target <= 4 requests%s\n",
                    one.requests, one.ms, bench::targets.mark(one.requests <= 4));
        std::fflush(stdout);
    }
    stopRadicale(server);
    stopRadicale(curlServer);
    run("rm -rf " + quoted(g_dir));
    return bench::targets.finish();
}
