// Makes copies of the small Jet 4 fixture for the convert tests, with libmdb (the library the
// tool reads with) and, where libmdb cannot write, by editing the table definition directly:
//   make_jet_copy SOURCE COPY           extra rows in Users: a Null and an empty text, the
//                                       longest text the column holds, letters of several scripts
//   make_jet_copy --person SOURCE COPY  a table TBL_PERSON of the old phone book's shape

#include <glib.h>

#include <mdbtools.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool copyFile(const char *from, const char *to)
{
    FILE *in = std::fopen(from, "rb");
    FILE *out = std::fopen(to, "wb");
    if (!in || !out)
        return false;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        std::fwrite(buffer, 1, n, out);
    std::fclose(in);
    return std::fclose(out) == 0;
}

// Jet 4 keeps text as UTF-16LE.
std::string utf16le(const std::u16string &s)
{
    std::string out;
    for (const char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

MdbTableDef *openByPage(MdbHandle *mdb, MdbCatalogEntry &entry, const char *name,
                        unsigned long page)
{
    std::memset(&entry, 0, sizeof entry);
    entry.mdb = mdb;
    entry.object_type = MDB_TABLE;
    entry.table_pg = page;
    std::snprintf(entry.object_name, sizeof entry.object_name, "%s", name);
    MdbTableDef *t = mdb_read_table(&entry);
    if (!t)
        return nullptr;
    mdb_read_columns(t);
    mdb_read_indices(t);
    mdb_rewind_table(t);
    return t;
}

// Adds a catalog entry TBL_PERSON for the table definition page of Users (a copy of the Users
// row of MSysObjects with another name). Returns that page, or 0.
unsigned long addCatalogEntry(MdbHandle *mdb)
{
    MdbCatalogEntry entry;
    MdbTableDef *sys = openByPage(mdb, entry, "MSysObjects", 2);
    if (!sys)
        return 0;
    char name[256], id[256];
    int nameLength = 0, idLength = 0;
    mdb_bind_column_by_name(sys, const_cast<gchar *>("Name"), name, &nameLength);
    mdb_bind_column_by_name(sys, const_cast<gchar *>("Id"), id, &idLength);
    std::vector<std::string> values;
    std::vector<MdbField> fields;
    unsigned long page = 0;
    while (mdb_fetch_row(sys)) {
        if (std::string(name, static_cast<std::size_t>(nameLength)) != "Users")
            continue;
        page = std::strtoul(id, nullptr, 10) & 0x00FFFFFFul;
        int start = 0;
        size_t size = 0;
        mdb_find_row(mdb, static_cast<int>(sys->cur_row) - 1, &start, &size);
        MdbField cracked[MDB_MAX_COLS];
        const int n = mdb_crack_row(sys, start, size, cracked);
        values.resize(static_cast<std::size_t>(n));
        fields.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const MdbField &f = cracked[i];
            const MdbColumn *c =
                static_cast<MdbColumn *>(g_ptr_array_index(sys->columns, f.colnum));
            std::string &v = values[static_cast<std::size_t>(f.colnum)];
            if (std::strcmp(c->name, "Name") == 0)
                v = utf16le(u"TBL_PERSON");
            else if (!f.is_null)
                v.assign(static_cast<const char *>(f.value), static_cast<std::size_t>(f.siz));
            mdb_fill_temp_field(&fields[static_cast<std::size_t>(f.colnum)], v.data(),
                                static_cast<int>(v.size()), f.is_fixed, f.is_null, 0, f.colnum);
        }
        break;
    }
    const bool ok =
        page != 0 && mdb_insert_row(sys, static_cast<int>(fields.size()), fields.data());
    mdb_free_tabledef(sys);
    return ok ? page : 0;
}

void put16(unsigned char *p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
unsigned get16(const unsigned char *p)
{
    return p[0] | (p[1] << 8u);
}
std::uint32_t get32(const unsigned char *p)
{
    return p[0] | (p[1] << 8u) | (p[2] << 16u) | (std::uint32_t(p[3]) << 24u);
}

// Rewrites the Jet 4 table definition on `page` as TBL_PERSON: the AutoNumber key
// TBL_PERSON_ID and five text columns TXT0 … TXT4, built from the definitions of the key and
// the first text column of Users.
bool rewriteDefinition(const char *path, unsigned long page)
{
    constexpr std::size_t P = 4096;
    FILE *f = std::fopen(path, "r+b");
    if (!f)
        return false;
    std::vector<unsigned char> file;
    unsigned char buffer[P];
    while (std::fread(buffer, 1, P, f) == P)
        file.insert(file.end(), buffer, buffer + P);
    unsigned char *t = file.data() + page * P;
    const unsigned oldCols = get16(t + 45);
    const std::uint32_t realIdx = get32(t + 51);
    const std::size_t colStart = 63 + 12 * realIdx;
    std::size_t namesEnd = colStart + 25 * oldCols;
    for (unsigned i = 0; i < oldCols; ++i)
        namesEnd += 2 + get16(t + namesEnd);
    const std::uint32_t oldLen = get32(t + 8);
    const std::vector<unsigned char> rest(t + namesEnd, t + 8 + oldLen);
    const std::vector<unsigned char> key(t + colStart, t + colStart + 25);
    const std::vector<unsigned char> text(t + colStart + 25, t + colStart + 50);

    std::vector<unsigned char> out(t, t + colStart);
    for (unsigned i = 0; i < 6; ++i) {
        std::vector<unsigned char> c = i == 0 ? key : text;
        put16(&c[5], i);                  // column number
        put16(&c[7], i == 0 ? 0 : i - 1); // variable column slot
        put16(&c[9], i);                  // column id
        if (i > 0)
            put16(&c[21], 0); // fixed offset
        out.insert(out.end(), c.begin(), c.end());
    }
    const char16_t *names[6] = {u"TBL_PERSON_ID", u"TXT0", u"TXT1", u"TXT2", u"TXT3", u"TXT4"};
    for (const char16_t *n : names) {
        const std::string u = utf16le(n);
        unsigned char length[2];
        put16(length, static_cast<unsigned>(u.size()));
        out.insert(out.end(), length, length + 2);
        out.insert(out.end(), u.begin(), u.end());
    }
    out.insert(out.end(), rest.begin(), rest.end());
    if (out.size() > P)
        return false;
    const std::uint32_t newLen = static_cast<std::uint32_t>(out.size() - 8);
    for (int k = 0; k < 4; ++k)
        out[8 + k] = static_cast<unsigned char>(newLen >> (8 * k));
    for (int k = 0; k < 4; ++k)
        out[16 + k] = 0; // no rows
    put16(&out[41], 6);  // max columns
    put16(&out[43], 5);  // variable columns
    put16(&out[45], 6);  // columns
    put16(&out[2], static_cast<unsigned>(P - out.size() - 8));
    std::memcpy(t, out.data(), out.size());
    std::memset(t + out.size(), 0, P - out.size());

    std::rewind(f);
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && written;
}

// Flags the first `count` rows of the table's first data page deleted (libmdb rebuilds a
// page's row offsets when it adds a row, so this comes last).
bool deleteOldRows(const char *path, unsigned long page, unsigned count)
{
    constexpr std::size_t P = 4096;
    FILE *f = std::fopen(path, "r+b");
    if (!f)
        return false;
    unsigned char d[P];
    bool done = false;
    for (long pg = 0;
         !done && std::fseek(f, pg * long(P), SEEK_SET) == 0 && std::fread(d, 1, P, f) == P; ++pg) {
        if (d[0] != 0x01 || get32(d + 4) != page)
            continue;
        for (unsigned r = 0; r < count && r < get16(d + 12); ++r)
            put16(d + 14 + 2 * r, get16(d + 14 + 2 * r) | 0x4000);
        done = std::fseek(f, pg * long(P), SEEK_SET) == 0 && std::fwrite(d, 1, P, f) == P;
    }
    return std::fclose(f) == 0 && done;
}

// A phone book of the old kind: table TBL_PERSON with keys out of order and a gap, Nulls, an
// empty text, CR LF line breaks, and the longest text a column holds.
int makePersonTable(const char *source, const char *copy)
{
    if (!copyFile(source, copy))
        return 1;
    MdbHandle *mdb = mdb_open(copy, MDB_WRITABLE);
    if (!mdb)
        return 1;
    const unsigned long page = addCatalogEntry(mdb);
    mdb_close(mdb);
    if (page == 0 || !rewriteDefinition(copy, page)) {
        std::fprintf(stderr, "make_jet_copy: cannot make TBL_PERSON\n");
        return 1;
    }

    mdb = mdb_open(copy, MDB_WRITABLE);
    MdbCatalogEntry entry;
    MdbTableDef *table = mdb ? openByPage(mdb, entry, "TBL_PERSON", page) : nullptr;
    if (!table)
        return 1;
    std::u16string longText;
    while (longText.size() < 255)
        longText += u"Ünïcødé ";
    longText.resize(255);
    struct Row {
        gint32 key;
        const char16_t *txt[5]; // nullptr: Null
    };
    const Row rows[] = {
        {1,
         {u"Varnik Haldoran", u"+1 555 0142", u"varnik@example.com", u"Miravel\r\nOstrania",
          u"The author's own entry"}},
        {2, {u"Jörg Müller", nullptr, u"", u"Schloßplatz 1\r\n50667 Köln", nullptr}},
        {7, {u"Ελένη Βλάχου", u"+30 21 0555 0107", nullptr, nullptr, longText.c_str()}},
        {4,
         {u"Łukasz \"Quote\", Żółć; x", u"555-0104", u"lukasz@example.org",
          u"ul. Długa 5\r\nGdańsk", u"Linia 1\r\nLinia 2"}},
        {5, {nullptr, nullptr, nullptr, nullptr, nullptr}},
    };
    for (const Row &r : rows) {
        MdbField fields[6];
        gint32 key = r.key;
        std::string texts[5];
        mdb_fill_temp_field(&fields[0], &key, 4, 1, 0, 0, 0);
        for (int i = 0; i < 5; ++i) {
            if (r.txt[i])
                texts[i] = utf16le(r.txt[i]);
            mdb_fill_temp_field(&fields[i + 1], texts[i].data(), static_cast<int>(texts[i].size()),
                                0, r.txt[i] == nullptr, 0, i + 1);
        }
        if (!mdb_insert_row(table, 6, fields)) {
            std::fprintf(stderr, "make_jet_copy: cannot insert the person %d\n", r.key);
            return 1;
        }
    }
    mdb_free_tabledef(table);
    mdb_close(mdb);
    // The three rows of Users, which the new definition cannot read.
    return deleteOldRows(copy, page, 3) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--person")
        return makePersonTable(argv[2], argv[3]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_jet_copy [--person] SOURCE.mdb COPY.mdb\n");
        return 2;
    }
    if (!copyFile(argv[1], argv[2]))
        return 1;
    MdbHandle *mdb = mdb_open(argv[2], MDB_WRITABLE);
    if (!mdb)
        return 1;
    MdbTableDef *table = mdb_read_table_by_name(mdb, const_cast<gchar *>("Users"), MDB_TABLE);
    if (!table)
        return 1;
    mdb_read_columns(table);
    mdb_read_indices(table);

    std::u16string longName;
    while (longName.size() < 255)
        longName += u"Ä\u0634z";
    longName.resize(255);
    struct Row {
        gint32 id;
        const char16_t *name; // nullptr: Null
        const char16_t *sex;
    };
    const Row rows[] = {
        {4, u"Łukasz \"Quote\", Żółć; x", nullptr},
        {5, nullptr, u""},
        {6, longName.c_str(), u"\u03A9 \u05E9\u05DC\u05D5\u05DD"},
    };
    for (const Row &r : rows) {
        MdbField fields[5];
        gint32 id = r.id;
        const std::string name = r.name ? utf16le(r.name) : std::string();
        const std::string sex = r.sex ? utf16le(r.sex) : std::string();
        mdb_fill_temp_field(&fields[0], &id, 4, 1, 0, 0, 0);
        mdb_fill_temp_field(&fields[1], const_cast<char *>(name.data()),
                            static_cast<int>(name.size()), 0, r.name == nullptr, 0, 1);
        mdb_fill_temp_field(&fields[2], const_cast<char *>(sex.data()),
                            static_cast<int>(sex.size()), 0, r.sex == nullptr, 0, 2);
        double date = 0;
        mdb_fill_temp_field(&fields[3], &date, 8, 1, 1, 0, 3);
        mdb_fill_temp_field(&fields[4], nullptr, 0, 1, 1, 0, 4);
        if (!mdb_insert_row(table, 5, fields)) {
            std::fprintf(stderr, "make_jet_copy: cannot insert row %d\n", r.id);
            return 1;
        }
    }
    mdb_free_tabledef(table);
    mdb_close(mdb);
    return 0;
}
