/*
 * Replays a recorded log of file changes and builds the folder contents that a power cut could
 * leave along the way. readLog parses the log; a model then tracks each file's synced bytes and
 * later changes, with two name tables, one as the program sees it and one as last synced.
 * forEachCrash steps the model entry by entry and hands the possible states to a callback.
 * snapshot and materialize carry such contents from and to a real folder.
 */
#include "powercut.h"

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace powercut {
namespace {

// Uses memcpy because the entries are packed, so `at` need not be aligned for T. Advances `at`
// past the value.
template <class T> T take(const std::string &s, std::size_t &at)
{
    if (at + sizeof(T) > s.size())
        throw std::runtime_error("the power-cut log ends inside an entry");
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    at += sizeof v;
    return v;
}

std::string takeText(const std::string &s, std::size_t &at, std::uint64_t n)
{
    if (at + n > s.size())
        throw std::runtime_error("the power-cut log ends inside an entry");
    std::string out = s.substr(at, n);
    at += n;
    return out;
}

std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Change {
    bool truncate = false;
    std::uint64_t offset = 0; // or the new size
    std::string data;
};

// `synced` holds the bytes that survive any cut; `pending` holds later changes in log order, which
// may or may not.
struct Inode {
    std::string synced;
    std::vector<Change> pending;
};

// A gap before the write is filled with zeros: 10 bytes of content and 4 bytes written at offset
// 12 give 16, with bytes 10 and 11 zero. A truncation past the end also grows the content with
// zeros.
void apply(std::string &content, const Change &c)
{
    if (c.truncate) {
        content.resize(c.offset);
        return;
    }
    if (content.size() < c.offset + c.data.size())
        content.resize(c.offset + c.data.size(), '\0');
    std::memcpy(content.data() + c.offset, c.data.data(), c.data.size());
}

// What becomes of unsynced changes: dropped, applied in full, or picked at random.
enum class Keep { None, All, Torn };

// Names map to indices into m_inodes, so two names can share one file after a link. Inodes are
// never removed, since m_durable may still lead to one that m_current has lost.
class Model {
public:
    // Files present beforehand count as fully synced. `folder` must be spelled as in the log's
    // paths, because names are matched as text.
    Model(const std::string &folder, const Files &before) : m_prefix(folder + "/")
    {
        for (const auto &[name, content] : before) {
            m_inodes.push_back({content, {}});
            m_current[m_prefix + name] = m_durable[m_prefix + name] = m_inodes.size() - 1;
        }
    }

    void step(const Entry &e)
    {
        using cutvfs::Op;
        switch (e.op) {
        case Op::Create:
            m_inodes.push_back({});
            m_current[e.name] = m_inodes.size() - 1;
            break;
        case Op::Write:
            m_inodes[inode(e.name)].pending.push_back({false, e.offset, e.data});
            break;
        case Op::Truncate:
            m_inodes[inode(e.name)].pending.push_back({true, e.offset, {}});
            break;
        case Op::Sync: {
            Inode &n = m_inodes[inode(e.name)];
            for (const Change &c : n.pending)
                apply(n.synced, c);
            n.pending.clear();
            break;
        }
        case Op::SyncDir:
            // Settles all names, whichever folder the entry is for.
            m_durable = m_current;
            break;
        case Op::Delete:
            m_current.erase(e.name);
            break;
        case Op::Rename:
            // A replaced file stays reachable through m_durable if its name was synced: until the
            // next SyncDir, a cut can bring back its old content.
            m_current[e.other] = inode(e.name);
            m_current.erase(e.name);
            break;
        case Op::Link:
            m_current[e.other] = inode(e.name);
            break;
        case Op::Mark:
            m_acknowledged = e.offset;
            break;
        }
    }

    std::uint64_t acknowledged() const { return m_acknowledged; }
    bool namesPending() const { return m_current != m_durable; }
    bool writesPending() const
    {
        for (const auto &n : m_inodes)
            if (!n.pending.empty())
                return true;
        return false;
    }

    // Works on copies of the contents, so several states can be drawn from the same cut.
    Files state(bool durableNames, Keep keep, std::mt19937 &random) const
    {
        Files out;
        for (const auto &[name, id] : durableNames ? m_durable : m_current) {
            // Only files directly in the folder count, as in snapshot().
            if (name.compare(0, m_prefix.size(), m_prefix) != 0 ||
                name.find('/', m_prefix.size()) != std::string::npos)
                continue;
            const Inode &n = m_inodes[id];
            std::string content = n.synced;
            for (const Change &c : n.pending) {
                if (keep == Keep::All) {
                    apply(content, c);
                } else if (keep == Keep::Torn) {
                    if (c.truncate) {
                        if (random() & 1)
                            apply(content, c);
                        continue;
                    }
                    // Each 4 KiB block of the write reaches the disk or not.
                    std::uint64_t at = c.offset;
                    const std::uint64_t end = c.offset + c.data.size();
                    // A write of 5000 bytes at offset 4000 splits at the block borders into 96,
                    // 4096 and 808 bytes, each kept or lost on its own. A lost block leaves the
                    // old bytes, or zeros where a later block extends the file past it.
                    while (at < end) {
                        const std::uint64_t blockEnd = std::min(end, (at / 4096 + 1) * 4096);
                        if (random() & 1)
                            apply(content,
                                  {false, at, c.data.substr(at - c.offset, blockEnd - at)});
                        at = blockEnd;
                    }
                }
            }
            out[name.substr(m_prefix.size())] = std::move(content);
        }
        return out;
    }

private:
    std::size_t inode(const std::string &name)
    {
        const auto it = m_current.find(name);
        if (it != m_current.end())
            return it->second;
        // A file the log did not see created (opened by name after an earlier run).
        m_inodes.push_back({});
        m_current[name] = m_inodes.size() - 1;
        return m_inodes.size() - 1;
    }

    std::string m_prefix;
    std::vector<Inode> m_inodes;
    std::map<std::string, std::size_t> m_current;
    std::map<std::string, std::size_t> m_durable;
    std::uint64_t m_acknowledged = 0;
};

} // namespace

std::vector<Entry> readLog(const std::string &path)
{
    const std::string s = readWhole(path);
    std::vector<Entry> out;
    std::size_t at = 0;
    while (at < s.size()) {
        Entry e;
        e.op = static_cast<cutvfs::Op>(take<std::uint8_t>(s, at));
        // take() runs before the body of takeText, and `at` is a reference, so the text is read
        // from just after its length.
        e.name = takeText(s, at, take<std::uint32_t>(s, at));
        e.other = takeText(s, at, take<std::uint32_t>(s, at));
        e.offset = take<std::uint64_t>(s, at);
        e.data = takeText(s, at, take<std::uint64_t>(s, at));
        out.push_back(std::move(e));
    }
    return out;
}

Files snapshot(const std::string &folder)
{
    Files out;
    DIR *d = ::opendir(folder.c_str());
    if (!d)
        return out;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        struct stat st {};
        if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out[name] = readWhole(folder + "/" + name);
    }
    ::closedir(d);
    return out;
}

void materialize(const Files &files, const std::string &folder)
{
    // Clears the previous state first; SQLite could otherwise roll a leftover journal back into
    // this state's database.
    for (const auto &[name, content] : snapshot(folder))
        ::unlink((folder + "/" + name).c_str());
    for (const auto &[name, content] : files) {
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out)
            throw std::runtime_error("cannot write " + folder + "/" + name);
    }
}

// Cuts run from 0 (nothing replayed) to log.size() (everything replayed). A cut gives one state
// when nothing is pending and 2 x 4 = 8 when both names and writes are. One generator serves all
// states, so the same log, files and seed give the same torn blocks. Returns the number of visits.
std::size_t forEachCrash(const std::vector<Entry> &log, const std::string &folder,
                         const Files &before, const std::function<void(const CrashState &)> &visit,
                         unsigned seed)
{
    Model model(folder, before);
    std::mt19937 random(seed);
    std::size_t states = 0;
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        if (cut > 0)
            model.step(log[cut - 1]);
        // A cut between two entries of the test's own notes changes nothing on disk.
        if (cut > 0 && cut < log.size() && log[cut - 1].op == cutvfs::Op::Mark &&
            log[cut].op == cutvfs::Op::Mark)
            continue;
        std::vector<bool> names{false};
        if (model.namesPending())
            names.push_back(true);
        std::vector<Keep> keeps{Keep::All};
        // Torn appears twice because each pass draws its own blocks.
        if (model.writesPending())
            keeps = {Keep::None, Keep::All, Keep::Torn, Keep::Torn};
        for (const bool durableNames : names) {
            for (const Keep keep : keeps) {
                CrashState s;
                s.cut = cut;
                s.acknowledged = model.acknowledged();
                s.afterLast = cut == log.size();
                s.how = std::string(keep == Keep::None  ? "no unsynced write"
                                    : keep == Keep::All ? "every write"
                                                        : "some unsynced 4 KiB blocks") +
                        (durableNames ? ", names as at the folder's last sync"
                                      : ", names as the program left them");
                s.files = model.state(durableNames, keep, random);
                visit(s);
                ++states;
            }
        }
    }
    return states;
}

} // namespace powercut
