// The sync against each of Debian's CardDAV servers (radicale, xandikos and Cyrus IMAP's
// CardDAV, each started here on 127.0.0.1 with a temporary folder), at 1,000 records:
//   first sync up (every record sent)  beside vdirsyncer uploading the same cards to another
//                                      address book of the same server
//   first sync down into an empty phone book
//   a first sync of a phone book whose records all match the cards there
//   a run without changes (and vdirsyncer's), and a run with one change: requests and ms
// Targets: a run without changes is one request; the first sync up takes at most half of
// vdirsyncer's time on a server that keeps connections open; a matching first sync costs the
// listing and the fetch, not a PUT per record. A missed target is marked MISSED, and the last
// line counts them.
// Usage: bench_sync [RECORDS...]   (the tool is looked for beside this program)

#include "bench_common.h"
#include "bench_targets.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The first line a command prints.
std::string output(const std::string &command)
{
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    if (p && std::fgets(buf, sizeof buf, p))
        out = buf;
    if (p)
        pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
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

bool listening(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return up;
}

// One server, its process group of its own; `home` is where its address books are made.
struct Server {
    std::string kind;
    std::string package;
    pid_t pid = 0;
    std::string origin;
    std::string home;
};

// The process groups of the servers running, ended on any exit (a failed step exits at once).
std::vector<pid_t> g_running;

void endRunning()
{
    for (const pid_t pid : g_running)
        kill(-pid, SIGKILL);
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &log)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (!std::freopen(log.c_str(), "a", stderr) || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            _exit(127);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    g_running.push_back(pid);
    return pid;
}

void waitFor(int port, const Server &s)
{
    for (int i = 0; i < 400; ++i) {
        if (listening(port))
            return;
        if (waitpid(s.pid, nullptr, WNOHANG) == s.pid)
            break;
        usleep(50000);
    }
    std::fprintf(stderr, "%s did not start (scripts/deps installs it)\n", s.kind.c_str());
    std::exit(1);
}

Server startRadicale(const std::string &dir, int port)
{
    write(dir + "/users", std::string(User) + ":" + Password + "\n");
    write(dir + "/config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port) +
                               "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + dir +
                               "/users\nhtpasswd_encryption = plain\n[storage]\n"
                               "filesystem_folder = " +
                               dir + "/storage\n[logging]\nlevel = warning\n[web]\ntype = none\n");
    Server s{"radicale", "radicale", 0, "", "/alice/"};
    s.pid = spawn({"radicale", "--config", dir + "/config"}, dir + "/log");
    waitFor(port, s);
    return s;
}

Server startXandikos(const std::string &dir, int port)
{
    Server s{"xandikos", "xandikos", 0, "", "/user/contacts/"};
    s.pid = spawn({"xandikos", "-d", dir + "/data", "--defaults", "-l", "127.0.0.1", "-p",
                   std::to_string(port)},
                  dir + "/log");
    waitFor(port, s);
    return s;
}

// Cyrus's master with its httpd (CardDAV) and an imapd, whose first login makes the user's
// mailbox; its configuration, spool and password database (sasldb) in `dir`.
Server startCyrus(const std::string &dir, int port)
{
    const bool root = geteuid() == 0;
    const std::string user = root ? "cyrus" : getpwuid(geteuid())->pw_name;
    const int imap = freePort();
    run("mkdir -p " + quoted(dir) + "/conf/db " + quoted(dir) + "/conf/socket " + quoted(dir) +
        "/conf/proc " + quoted(dir) + "/conf/lock " + quoted(dir) + "/conf/sieve " + quoted(dir) +
        "/spool");
    const std::string conf = dir + "/imapd.conf";
    write(conf, "configdirectory: " + dir + "/conf\nproc_path: " + dir +
                    "/conf/proc\nmboxname_lockpath: " + dir + "/conf/lock\nsievedir: " + dir +
                    "/conf/sieve\nlmtpsocket: " + dir + "/conf/socket/lmtp\nidlesocket: " + dir +
                    "/conf/socket/idle\nnotifysocket: " + dir +
                    "/conf/socket/notify\ndefaultpartition: default\npartition-default: " + dir +
                    "/spool\ncyrus_user: " + user +
                    "\nservername: 127.0.0.1\nhttpmodules: carddav\nallowplaintext: yes\n"
                    "sasl_pwcheck_method: auxprop\nsasl_auxprop_plugin: sasldb\n"
                    "sasl_sasldb_path: " +
                    dir + "/sasldb2\nsasl_mech_list: PLAIN\nautocreate_quota: 0\n");
    write(dir + "/cyrus.conf", "START {\n  recover cmd=\"ctl_cyrusdb -C " + conf +
                                   " -r\"\n}\nSERVICES {\n  imap cmd=\"imapd -C " + conf +
                                   "\" listen=\"127.0.0.1:" + std::to_string(imap) +
                                   "\" prefork=0 maxchild=4\n  http cmd=\"httpd -C " + conf +
                                   "\" listen=\"127.0.0.1:" + std::to_string(port) +
                                   "\" prefork=1 maxchild=16\n}\nEVENTS {\n}\n");
    run("printf %s " + quoted(Password) + " | saslpasswd2 -p -c -f " + quoted(dir + "/sasldb2") +
        " -u 127.0.0.1 " + User);
    if (root)
        run("chown -R cyrus " + quoted(dir));
    Server s{"cyrus", "cyrus-caldav", 0, "", "/dav/addressbooks/user/" + std::string(User) + "/"};
    s.pid = spawn({"/usr/lib/cyrus/bin/master", "-C", conf, "-M", dir + "/cyrus.conf", "-p",
                   dir + "/master.pid", "-D"},
                  dir + "/log");
    waitFor(port, s);
    waitFor(imap, s);
    run("curl -sf -o /dev/null --login-options AUTH=PLAIN -u " +
        quoted(std::string(User) + ":" + Password) + " imap://127.0.0.1:" + std::to_string(imap) +
        "/");
    return s;
}

void stop(const Server &s)
{
    if (s.pid <= 0)
        return;
    kill(-s.pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(s.pid, nullptr, WNOHANG) == 0; ++i)
        usleep(50000);
    kill(-s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    std::erase(g_running, s.pid);
}

std::string curlAuth()
{
    return " -u " + quoted(std::string(User) + ":" + Password);
}

std::string bookUrl(const Server &s, const std::string &book)
{
    return s.origin + s.home + book + "/";
}

void makeBook(const Server &s, const std::string &book)
{
    const std::string props = "<d:prop><d:resourcetype><d:collection/><c:addressbook/>"
                              "</d:resourcetype><d:displayname>" +
                              book + "</d:displayname></d:prop>";
    const std::string ns = " xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"";
    const std::string xml = " -H 'Content-Type: application/xml' --data ";
    if (s.kind == "xandikos") {
        // Its MKCOL makes a plain collection; the properties are set afterwards.
        run("curl -sf -o /dev/null -X MKCOL " + quoted(bookUrl(s, book)));
        run("curl -sf -o /dev/null -X PROPPATCH" + xml +
            quoted("<?xml version=\"1.0\"?><d:propertyupdate" + ns + "><d:set>" + props +
                   "</d:set></d:propertyupdate>") +
            " " + quoted(bookUrl(s, book)));
        return;
    }
    run("curl -sf -o /dev/null -X MKCOL" + curlAuth() + xml +
        quoted("<?xml version=\"1.0\"?><d:mkcol" + ns + "><d:set>" + props + "</d:set></d:mkcol>") +
        " " + quoted(bookUrl(s, book)));
}

// True when the server answers two requests on one connection.
bool keepsConnections(const Server &s, const std::string &book)
{
    const std::string url = quoted(bookUrl(s, book));
    return output("curl -s -o /dev/null -o /dev/null -w '%{num_connects} '" + curlAuth() +
                  " -X OPTIONS " + url + " " + url) == "1 0";
}

struct Figures {
    long requests = -1;
    double ms = 0;
};

// One run of the tool; the requests are those of its summary line.
Figures sync(const Server &s, const std::string &db, const std::string &book)
{
    const std::string command = "ZORVEK_CARDDAV_PASSWORD=" + quoted(Password) + " " +
                                quoted(g_tool) + " sync --url " + quoted(bookUrl(s, book)) +
                                " --user " + User + " " + quoted(db) + " </dev/null 2>&1";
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

// The cards the tool sends, one file each for vdirsyncer: the tool's vCard export of the book
// with a UID after VERSION, as the sync adds it. Key 1 is not synced, so not sent.
std::string cardFolder(const std::string &db, const std::string &name)
{
    const std::string cards = g_dir + "/" + name;
    run("mkdir -p " + quoted(cards));
    const std::string all = g_dir + "/" + name + ".vcf";
    run(quoted(g_tool) + " export --format vcard --output " + quoted(all) + " " + quoted(db) +
        " >/dev/null");
    const std::string text = read(all);
    sqlite3 *h = nullptr;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK ||
        sqlite3_prepare_v2(h, "SELECT TBL_PERSON_ID FROM TBL_PERSON ORDER BY TBL_PERSON_ID", -1, &s,
                           nullptr) != SQLITE_OK)
        bench::die("cannot read the keys");
    const std::string end = "END:VCARD\r\n";
    const std::string version = "VERSION:4.0\r\n";
    size_t at = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const size_t next = text.find(end, at);
        if (next == std::string::npos)
            bench::die("the export has fewer cards than the book has records");
        std::string card = text.substr(at, next + end.size() - at);
        at = next + end.size();
        const std::int64_t key = sqlite3_column_int64(s, 0);
        if (key == 1)
            continue;
        // "zorvek-" and 16 characters, as long as the sync's own UIDs
        const std::string uid = "zorvek-benchvdir0000000-" + std::to_string(key);
        card.insert(card.find(version) + version.size(), "UID:" + uid + "\r\n");
        write(cards + "/" + uid + ".vcf", card);
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return cards;
}

// vdirsyncer's configuration for the folder of cards and an address book of the server.
std::string vdirConfig(const Server &s, const std::string &cards, const std::string &book)
{
    const std::string config = g_dir + "/vdirsyncer-" + s.kind + "-" + book;
    write(config, "[general]\nstatus_path = \"" + config +
                      ".status/\"\n\n[pair bench]\na = \"local\"\nb = \"server\"\n"
                      "collections = null\nconflict_resolution = \"a wins\"\n\n"
                      "[storage local]\ntype = \"filesystem\"\npath = \"" +
                      cards +
                      "/\"\nfileext = \".vcf\"\n\n[storage server]\ntype = \"carddav\"\n"
                      "url = \"" +
                      bookUrl(s, book) + "\"\nusername = \"" + User + "\"\npassword = \"" +
                      Password + "\"\n");
    run("vdirsyncer -c " + quoted(config) + " discover bench </dev/null >/dev/null 2>&1");
    return config;
}

double vdirsyncer(const std::string &config)
{
    const auto start = bench::Clock::now();
    run("vdirsyncer -c " + quoted(config) + " sync bench </dev/null >/dev/null 2>&1");
    return bench::msSince(start);
}

// A first sync of a phone book whose records are all on the server already (as after
// importing the phone's export): a copy of `synced` without the sync's tables, paired with
// the cards by their texts. It should cost the listing and the fetch, not a PUT per record.
Figures matchingFirstSync(const Server &s, const std::string &synced, const std::string &book)
{
    const std::string copy = synced + "-again.mdb";
    run("cp " + quoted(synced) + " " + quoted(copy));
    sql(copy, "DROP TABLE TBL_SYNC_STATE; DROP TABLE TBL_SYNC_SETTINGS");
    return sync(s, copy, book);
}

void measure(const Server &s, long n)
{
    const std::string size = std::to_string(n);
    const std::string up = g_dir + "/" + s.kind + "-up-" + size + ".mdb";
    const std::string down = g_dir + "/" + s.kind + "-down-" + size + ".mdb";
    run(quoted(g_tool) + " init --sample " + size + " " + quoted(up) + " >/dev/null");
    run(quoted(g_tool) + " init " + quoted(down) + " >/dev/null");
    const std::string book = "tool" + size;
    const std::string vdirBook = "vdir" + size;
    makeBook(s, book);
    makeBook(s, vdirBook);
    const bool keeps = keepsConnections(s, book);
    const std::string config = vdirConfig(s, cardFolder(up, s.kind + "-cards-" + size), vdirBook);

    const Figures first = sync(s, up, book);
    const double vdirFirst = vdirsyncer(config);
    const Figures pulled = sync(s, down, book);
    const Figures matched = matchingFirstSync(s, down, book);
    sync(s, up, book); // notes the server's token after the first run's own cards
    const Figures quiet = sync(s, up, book);
    const double vdirQuiet = vdirsyncer(config);
    sql(up, "UPDATE TBL_PERSON SET TXT1 = 'changed' WHERE TBL_PERSON_ID = 2");
    const Figures one = sync(s, up, book);

    const std::string version = output("dpkg-query -W -f='${Version}' " + s.package);
    std::printf("%s %s, %ld records (connections %s):\n", s.kind.c_str(), version.c_str(), n,
                keeps ? "kept open" : "closed after each answer");
    const double ratio = first.ms / vdirFirst;
    std::printf("  first sync up:       %6ld requests %8.0f ms   vdirsyncer %8.0f ms   "
                "ratio %.2f (target 0.50%s)%s\n",
                first.requests, first.ms, vdirFirst, ratio, keeps ? "" : ", not held here",
                keeps ? bench::targets.mark(ratio <= 0.5) : "");
    std::printf("  first sync down:     %6ld requests %8.0f ms\n", pulled.requests, pulled.ms);
    std::printf("  first sync, all matching: %ld requests %8.0f ms   (target <= 30 requests)%s\n",
                matched.requests, matched.ms, bench::targets.mark(matched.requests <= 30));
    std::printf("  run without changes: %6ld requests %8.0f ms   vdirsyncer %8.0f ms   "
                "(target 1 request)%s\n",
                quiet.requests, quiet.ms, vdirQuiet, bench::targets.mark(quiet.requests == 1));
    std::printf("  run with one change: %6ld requests %8.0f ms   (target <= 4 requests)%s\n",
                one.requests, one.ms, bench::targets.mark(one.requests <= 4));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {1000};
    std::string here(argv[0]);
    here = here.find('/') == std::string::npos ? "." : here.substr(0, here.rfind('/'));
    g_tool = here + "/zorvek-phonebook-db";
    if (access(g_tool.c_str(), X_OK) != 0)
        bench::die("build zorvek-phonebook-db first");
    char templ[] = "/tmp/bench_sync.XXXXXX";
    if (!mkdtemp(templ))
        bench::die("no temporary folder");
    g_dir = templ;
    std::atexit(endRunning);
    chmod(g_dir.c_str(), 0711); // Cyrus's services run as its own user under root

    using Start = Server (*)(const std::string &, int);
    const std::pair<const char *, Start> kinds[] = {
        {"radicale", startRadicale}, {"xandikos", startXandikos}, {"cyrus", startCyrus}};
    for (const auto &[name, start] : kinds) {
        const std::string dir = g_dir + "/" + name;
        run("mkdir -p " + quoted(dir));
        const int port = freePort();
        Server s = start(dir, port);
        s.origin = "http://127.0.0.1:" + std::to_string(port);
        for (const long n : sizes)
            measure(s, n);
        stop(s);
    }
    run("rm -rf " + quoted(g_dir));
    return bench::targets.finish();
}
