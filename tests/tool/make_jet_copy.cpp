// Makes a copy of the small Jet 4 fixture with extra rows in its table Users: a Null and an
// empty text, the longest text the column holds, non-ASCII and non-BMP letters. Used by the
// convert tests; written with libmdb, the same library the tool reads with.

#include <glib.h>

#include <mdbtools.h>

#include <cstdio>
#include <string>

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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_jet_copy SOURCE.mdb COPY.mdb\n");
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
