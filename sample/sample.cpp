/*
 * Makes up phone book persons and inserts them into a SQLite database, each person computed from
 * its index alone. Constant tables give names, streets, cities and phone patterns for nine
 * cultures, and a generator seeded with the index picks from them. The picks fill a buffer of
 * texts and null flags, which either becomes a single Person or goes row by row through one
 * prepared insert, from index 0 up to the count. Each draw moves the generator on, so the number
 * and order of draws, the weights and the order of table entries all decide what an index yields.
 * Changing one of them gives other persons for the same indexes.
 */
#include "sample/sample.h"

#include "store/handles.h"
#include "store/person_insert.h"

#include <sqlite3.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace sample {
namespace {

// A name as written and a Latin spelling of it for e-mail addresses.
struct Name {
    std::string_view text;
    // Goes into the address unchanged, so it has to be ASCII without blanks: "van Dijk" is kept as
    // "vandijk".
    std::string_view latin;
};

struct Culture {
    // The weights of all cultures have to add up to 1000, the range of the roll that chooses among
    // them.
    int weight; // out of 1000
    // The spans only point at the constant arrays below, which live as long as the program. None
    // may be empty, since picking takes a remainder by the size.
    std::span<const Name> first;
    std::span<const Name> last;
    bool familyFirst;           // the family name is written first
    std::string_view separator; // between the two names
    std::span<const std::string_view> streets;
    // Letters and blanks of a pattern are kept, so "Leeds LS# #AB" may become "Leeds LS4 7AB".
    std::span<const std::string_view> cities; // "postcode city", '#' a random digit
    std::string_view country;
    std::span<const std::string_view> phones; // '#' a random digit
};

// --- English -----------------------------------------------------------------------------
constexpr Name enFirst[] = {{"Amy", "amy"},
                            {"Tom", "tom"},
                            {"Emma", "emma"},
                            {"Jack", "jack"},
                            {"Lucy", "lucy"},
                            {"Noah", "noah"},
                            {"Grace", "grace"},
                            {"Oliver", "oliver"},
                            {"Mia", "mia"},
                            {"Henry", "henry"},
                            {"Ruth", "ruth"},
                            {"Sam", "sam"},
                            {"Elizabeth", "elizabeth"},
                            {"Christopher", "christopher"}};
constexpr Name enLast[] = {
    {"Lee", "lee"},      {"Smith", "smith"},         {"Brown", "brown"},
    {"Hale", "hale"},    {"Ward", "ward"},           {"Clark", "clark"},
    {"Moss", "moss"},    {"Reed", "reed"},           {"Baker", "baker"},
    {"O'Neil", "oneil"}, {"Whitfield", "whitfield"}, {"Harrington", "harrington"},
    {"Fox", "fox"},      {"Hughes", "hughes"}};
constexpr std::string_view enStreets[] = {"Elm Street", "Mill Lane",   "Oak Road",
                                          "High St",    "Park Avenue", "Church Row"};
constexpr std::string_view enCities[] = {"Springfield IL 627##", "Dover DE 199##", "Leeds LS# #AB",
                                         "York YO1 #XY"};
// "555-01##" yields 555-0100 to 555-0199, the numbers set aside for fictional use in North
// America.
constexpr std::string_view enPhones[] = {"+1 555 01##", "(555) 01#-####", "555-01##",
                                         "+44 20 7946 0###"};

// --- German ------------------------------------------------------------------------------
constexpr Name deFirst[] = {{"Jürgen", "juergen"}, {"Jörg", "joerg"},   {"Käthe", "kaethe"},
                            {"Bärbel", "baerbel"}, {"Sören", "soeren"}, {"Uwe", "uwe"},
                            {"Anna", "anna"},      {"Jens", "jens"},    {"Gülay", "guelay"}};
// The Latin spellings write ä, ö, ü as ae, oe, ue and ß as ss, as German does where umlauts are
// missing: "Weiß" gives "weiss".
constexpr Name deLast[] = {{"Müller", "mueller"},
                           {"Weiß", "weiss"},
                           {"Groß", "gross"},
                           {"Köhler", "koehler"},
                           {"Bär", "baer"},
                           {"Schäfer", "schaefer"},
                           {"Vogt", "vogt"},
                           {"Löw", "loew"},
                           {"Krämer", "kraemer"},
                           {"Oberländer", "oberlaender"},
                           {"Schneider-Wolf", "schneider-wolf"}};
constexpr std::string_view deStreets[] = {"Hauptstraße", "Gartenweg", "Lindenallee", "Am Mühlbach",
                                          "Schloßplatz"};
constexpr std::string_view deCities[] = {"10### Berlin", "80### München", "50### Köln",
                                         "01### Dresden"};
constexpr std::string_view dePhones[] = {"+49 30 555 ####", "0221 555 ###"};

// --- Polish ------------------------------------------------------------------------------
constexpr Name plFirst[] = {{"Łukasz", "lukasz"}, {"Paweł", "pawel"},   {"Bożena", "bozena"},
                            {"Zofia", "zofia"},   {"Michał", "michal"}, {"Jadwiga", "jadwiga"},
                            {"Wojtek", "wojtek"}, {"Ewa", "ewa"}};
constexpr Name plLast[] = {
    {"Król", "krol"},          {"Nowak", "nowak"}, {"Woźniak", "wozniak"},
    {"Łęcki", "lecki"},        {"Dąbek", "dabek"}, {"Wójcik", "wojcik"},
    {"Sowa", "sowa"},          {"Żak", "zak"},     {"Wiśniewska", "wisniewska"},
    {"Kowalczyk", "kowalczyk"}};
constexpr std::string_view plStreets[] = {"ul. Źródlana", "ul. Długa", "ul. Łąkowa", "al. Różana"};
constexpr std::string_view plCities[] = {"00-### Warszawa", "30-### Kraków", "80-### Gdańsk",
                                         "90-### Łódź"};
constexpr std::string_view plPhones[] = {"+48 22 555 ## ##", "+48 555 ### ###"};

// --- Turkish -----------------------------------------------------------------------------
constexpr Name trFirst[] = {{"Ömer", "omer"},   {"Ayşe", "ayse"},   {"Çağan", "cagan"},
                            {"İlker", "ilker"}, {"Özlem", "ozlem"}, {"Ali", "ali"},
                            {"Şule", "sule"},   {"Emre", "emre"}};
constexpr Name trLast[] = {
    {"Koç", "koc"},     {"Şahin", "sahin"}, {"Yılmaz", "yilmaz"},
    {"Çelik", "celik"}, {"Doğan", "dogan"}, {"Ak", "ak"},
    {"Kılıç", "kilic"}, {"Aydın", "aydin"}, {"Karaosmanoğlu", "karaosmanoglu"}};
constexpr std::string_view trStreets[] = {"Çiçek Sokak", "Gül Caddesi", "İnönü Cad.", "Şehit Sk."};
constexpr std::string_view trCities[] = {"34### İstanbul", "06### Ankara", "35### İzmir"};
constexpr std::string_view trPhones[] = {"+90 212 555 ## ##", "0312 555 ####"};

// --- Greek -------------------------------------------------------------------------------
constexpr Name elFirst[] = {{"Νίκος", "nikos"},     {"Άννα", "anna"}, {"Ελένη", "eleni"},
                            {"Γιώργος", "giorgos"}, {"Ίων", "ion"},   {"Ρία", "ria"}};
constexpr Name elLast[] = {{"Βλάχος", "vlachos"}, {"Ράλλη", "ralli"},
                           {"Μαύρος", "mavros"},  {"Λάμπρου", "lamprou"},
                           {"Ζάχος", "zachos"},   {"Παπαδοπούλου", "papadopoulou"}};
constexpr std::string_view elStreets[] = {"Οδός Αθηνάς", "Οδός Ερμού", "Λεωφ. Συγγρού"};
constexpr std::string_view elCities[] = {"105 ## Αθήνα", "546 ## Θεσσαλονίκη"};
constexpr std::string_view elPhones[] = {"+30 21 0555 ####"};

// --- Russian / Ukrainian -----------------------------------------------------------------
constexpr Name ruFirst[] = {{"Иван", "ivan"},  {"Ольга", "olga"}, {"Олег", "oleg"},
                            {"Юлия", "yulia"}, {"Яна", "yana"},   {"Пётр", "pyotr"},
                            {"Лев", "lev"}};
constexpr Name ruLast[] = {{"Орлов", "orlov"},
                           {"Белова", "belova"},
                           {"Попов", "popov"},
                           {"Гусева", "guseva"},
                           {"Шевченко", "shevchenko"},
                           {"Зуев", "zuev"},
                           {"Соколовская", "sokolovskaya"}};
constexpr std::string_view ruStreets[] = {"ул. Ленина", "пр. Мира", "ул. Садовая"};
constexpr std::string_view ruCities[] = {"101### Москва", "190### Санкт-Петербург", "01### Київ"};
constexpr std::string_view ruPhones[] = {"+7 495 555-##-##", "+380 44 555 ####"};

// --- Persian / Arabic --------------------------------------------------------------------
constexpr Name faFirst[] = {{"مریم", "maryam"}, {"علی", "ali"},    {"رضا", "reza"},
                            {"سارا", "sara"},   {"ليلى", "layla"}, {"عمر", "omar"}};
constexpr Name faLast[] = {{"کریمی", "karimi"},
                           {"احمدی", "ahmadi"},
                           {"رضایی", "rezaei"},
                           {"حداد", "haddad"},
                           {"نوری", "nouri"}};
constexpr std::string_view faStreets[] = {"خیابان آزادی", "کوچه گلستان", "شارع الملك"};
// These entries hold no '#', so they are copied as they stand and use up no random digits.
constexpr std::string_view faCities[] = {"تهران ۱۴۱۵۵", "شیراز", "عمّان ١١١٨١"};
constexpr std::string_view faPhones[] = {"+98 21 5555 ####", "+962 6 555 ####"};

// --- Japanese ----------------------------------------------------------------------------
constexpr Name jaFirst[] = {{"花子", "hanako"}, {"太郎", "taro"}, {"陽子", "yoko"},
                            {"翔", "sho"},      {"健", "ken"},    {"美咲", "misaki"}};
constexpr Name jaLast[] = {{"佐藤", "sato"}, {"鈴木", "suzuki"}, {"田中", "tanaka"},
                           {"伊藤", "ito"},  {"林", "hayashi"},  {"森", "mori"}};
constexpr std::string_view jaStreets[] = {"千代田区丸の内", "中央区銀座", "北区梅田"};
constexpr std::string_view jaCities[] = {"〒100-00## 東京都", "〒530-00## 大阪府"};
constexpr std::string_view jaPhones[] = {"+81 3 5555 ####", "06-5555-####"};

// --- Spanish / French / Italian / Dutch ----------------------------------------------------
constexpr Name esFirst[] = {{"José", "jose"}, {"María", "maria"}, {"Chloé", "chloe"},
                            {"Inès", "ines"}, {"Luca", "luca"},   {"Noël", "noel"},
                            {"Joël", "joel"}, {"Sven", "sven"},   {"Ana", "ana"}};
constexpr Name esLast[] = {{"Núñez", "nunez"},
                           {"Peña", "pena"},
                           {"Roux", "roux"},
                           {"Lefèvre", "lefevre"},
                           {"Rossi", "rossi"},
                           {"van Dijk", "vandijk"},
                           {"Ibáñez", "ibanez"},
                           {"Gómez", "gomez"},
                           {"García Lorca", "garcialorca"},
                           {"Beaumarchais", "beaumarchais"}};
constexpr std::string_view esStreets[] = {"Calle Mayor", "Rue de la Paix", "Via Roma",
                                          "Plaza España", "Keizersgracht"};
constexpr std::string_view esCities[] = {"28### Madrid", "75### Paris", "00### Roma",
                                         "10## AB Amsterdam"};
constexpr std::string_view esPhones[] = {"+34 91 555 ####", "+33 1 55 55 ## ##"};

// Some entries contain quotes, semicolons, commas or a line break, so a description may span
// several lines and needs quoting or escaping wherever a text format gives those characters a
// meaning.
constexpr std::string_view descriptions[] = {
    "Colleague",
    "Dentist; mornings only",
    "Met at the \"Spring\" fair, 2019",
    "Prefers e-mail.\nCall after 18:00",
    "Nachbar, hat den Ersatzschlüssel",
    "Старый друг",
    "دوست خانوادگی",
    "大学の友人",
    "Piano teacher, Tuesdays",
    "Owes me a book",
    "Plumber, 24h service",
    "Γνωστός από τη δουλειά",
    "Birthday: 12 March",
    "Klient; faktura co miesiąc",
    "Eski komşu",
    "Yoga class\nBring the mat",
};

// Domains reserved for examples, so no generated address can belong to a real mailbox.
constexpr std::string_view domains[] = {"example.com", "example.org", "example.net"};

// The culture table refers to these by position, so a new country goes at the end or the indexes
// there have to follow.
constexpr std::string_view countries[] = {"USA",    "Deutschland", "Polska", "Türkiye", "Ελλάδα",
                                          "Россия", "ایران",       "日本",   "España"};

// The weights add up to 1000: 330 + 130 + 90 + 90 + 50 + 80 + 60 + 60 + 110. Raising one means
// lowering another. The order matters too, because the roll is compared with the entries from the
// top down.
const Culture cultures[] = {
    {330, enFirst, enLast, false, " ", enStreets, enCities, countries[0], enPhones},
    {130, deFirst, deLast, false, " ", deStreets, deCities, countries[1], dePhones},
    {90, plFirst, plLast, false, " ", plStreets, plCities, countries[2], plPhones},
    {90, trFirst, trLast, false, " ", trStreets, trCities, countries[3], trPhones},
    {50, elFirst, elLast, false, " ", elStreets, elCities, countries[4], elPhones},
    {80, ruFirst, ruLast, false, " ", ruStreets, ruCities, countries[5], ruPhones},
    {60, faFirst, faLast, false, " ", faStreets, faCities, countries[6], faPhones},
    {60, jaFirst, jaLast, true, " ", jaStreets, jaCities, countries[7], jaPhones},
    {110, esFirst, esLast, false, " ", esStreets, esCities, countries[8], esPhones},
};

// A small deterministic generator seeded from the index (splitmix64), the same on every
// platform: no standard distributions, whose results differ between libraries.
class Random {
public:
    // Replaces the state by the first mixed output, so that neighbouring indexes, which differ in
    // a few bits only, start from states far apart.
    explicit Random(std::uint64_t seed) : m_state(seed ^ 0x5851F42D4C957F2Dull)
    {
        m_state = next();
    }
    std::uint64_t next()
    {
        // Advances the state by an odd constant, so it runs through all 2^64 values before one
        // repeats. The sum and the products below are meant to wrap, which unsigned arithmetic
        // defines; a signed type would not do here.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        // The state itself is never returned, only this scrambled copy of it.
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1; n must not be 0. The remainder favours small results slightly,
    // which is negligible for an n of at most 32 bits against a 64-bit draw.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // True for p of the 100 equally likely results: 0 is never true, 100 always. It takes one draw
    // whichever way it falls.
    bool percent(std::uint32_t p) { return below(100) < p; }

private:
    std::uint64_t m_state;
};

// One draw, each entry equally likely; the list must not be empty. The result refers to the table
// entry itself. T cannot be deduced from a plain array, so callers holding one wrap it in a span
// first.
template <typename T> const T &pick(Random &r, std::span<const T> items)
{
    return items[r.below(static_cast<std::uint32_t>(items.size()))];
}

void appendNumber(std::string &out, std::uint32_t n)
{
    // Ten digits are enough for the largest 32-bit value, 4294967295.
    char digits[10];
    int len = 0;
    // The body runs once even for 0, which therefore gives "0" and not an empty text.
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    // The digits were stored lowest first, so they are read backwards: 42 is stored as '2', '4'
    // and comes out as "42".
    while (len > 0)
        out += digits[--len];
}

// Copies a pattern, '#' replaced by a random digit.
void appendPattern(std::string &out, std::string_view pattern, Random &r)
{
    // Going byte by byte is fine for UTF-8, as no byte of a multi-byte character equals '#'. One
    // draw is taken per '#', so the pattern chosen also shifts the draws of the fields after it.
    for (char c : pattern)
        out += c == '#' ? static_cast<char>('0' + r.below(10)) : c;
}

// The five fields of one person, built into reused buffers.
struct Fields {
    // By index: full name, phone, e-mail, address, description.
    std::string text[vocab::TextColumnCount];
    // Where a flag is true the text of that index is left empty.
    bool null[vocab::TextColumnCount] = {};
};

// Fills f with the person of this index, overwriting whatever an earlier call left there. The
// fields are drawn in a fixed order from one generator, so an extra draw in one field alters the
// ones that follow it.
void generate(std::uint64_t index, Fields &f)
{
    // A new generator per person: none depends on the persons before it, so any index can be
    // produced by itself.
    Random r(index);
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        // The later steps append to the texts, so what the previous person left must go first.
        f.text[i].clear();
        f.null[i] = false;
    }

    // Walks down the weights, subtracting each one passed. A roll of 500 passes English (170 left)
    // and German (40 left) and stops at Polish, as 40 is below 90.
    std::uint32_t roll = r.below(1000);
    // Stands only if the weights add up to less than the roll's range.
    const Culture *c = &cultures[0];
    for (const Culture &candidate : cultures) {
        if (roll < static_cast<std::uint32_t>(candidate.weight)) {
            c = &candidate;
            break;
        }
        roll -= static_cast<std::uint32_t>(candidate.weight);
    }
    const Name &first = pick(r, c->first);
    const Name &last = pick(r, c->last);
    // 0 means no name (1 in 100), 1 to 3 the first name only, 4 to 99 both names. The e-mail below
    // uses the same value. Both names are drawn beforehand in every case, so the draws stay in
    // step.
    const int nameShape = static_cast<int>(r.below(100)); // a few have one name only

    // Full name.
    std::string &name = f.text[0];
    if (nameShape == 0) {
        f.null[0] = true;
    } else if (nameShape < 4) {
        name = first.text;
    } else if (c->familyFirst) {
        // Gives "佐藤 花子", the family name leading.
        name.append(last.text).append(c->separator).append(first.text);
    } else {
        name.append(first.text).append(c->separator).append(last.text);
    }

    // Phone.
    if (r.percent(90))
        appendPattern(f.text[1], pick(r, c->phones), r);
    else
        f.null[1] = true;

    // E-mail.
    if (r.percent(75)) {
        std::string &mail = f.text[2];
        // The first name leads here in every culture, and is used even when the full name is null.
        mail.append(first.latin);
        if (nameShape >= 4) {
            mail += r.percent(50) ? '.' : '_';
            mail.append(last.latin);
        }
        if (r.percent(40))
            appendNumber(mail, r.below(100));
        mail += '@';
        mail.append(pick(r, std::span<const std::string_view>(domains)));
    } else {
        f.null[2] = true;
    }

    // Address: street and number, postcode and city, sometimes the country; line breaks
    // between the parts.
    if (r.percent(80)) {
        std::string &adr = f.text[3];
        adr.append(pick(r, c->streets));
        adr += ' ';
        // House numbers run from 1 to 199.
        appendNumber(adr, 1 + r.below(199));
        if (r.percent(85)) {
            adr += '\n';
            appendPattern(adr, pick(r, c->cities), r);
        }
        // Drawn apart from the city, so an address may be a street and a country with no city
        // between them.
        if (r.percent(30)) {
            adr += '\n';
            adr.append(c->country);
        }
    } else {
        f.null[3] = true;
    }

    // Description: half have none; some are long.
    if (r.percent(50)) {
        std::string &desc = f.text[4];
        const std::span<const std::string_view> all(descriptions);
        desc.append(pick(r, all));
        if (r.percent(10)) {
            // Two to seven more texts, each drawn from the whole list, so the same one can appear
            // twice.
            const int extra = 2 + static_cast<int>(r.below(6));
            for (int i = 0; i < extra; ++i)
                desc.append(". ").append(pick(r, all));
        }
    } else {
        f.null[4] = true;
    }
}

// Call it right after the failing SQLite call: the message is that of the latest call on the
// connection, and another one in between may replace it.
[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

} // namespace

// Gives the same person that append() inserts for this index. Null fields are not assigned, so
// they stay as a new Person has them.
Person person(std::uint64_t index)
{
    Fields f;
    generate(index, f);
    Person p;
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        if (!f.null[i])
            p.txt[i] = std::move(f.text[i]);
    }
    return p;
}

// Inserts the persons of index 0 to count - 1, so a second call generates the same ones again.
// Throws when preparing or inserting fails, and then the commit is not reached. An empty progress
// function is allowed.
void append(sqlite3 *db, std::uint64_t count, const std::function<void(std::uint64_t)> &progress)
{
    // Inside a caller's transaction the rows join it; otherwise they get one of their own.
    std::optional<store::Transaction> own;
    // SQLite reports autocommit as off while a transaction is open. The transaction is declared
    // before the statement, so when an exception leaves the function the statement is destroyed
    // first.
    if (sqlite3_get_autocommit(db) != 0)
        own.emplace(db, QStringLiteral("add sample persons to"), QStringLiteral("the database"));
    sqlite3_stmt *raw = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and used many times, here
    // once per row.
    if (sqlite3_prepare_v3(db, store::personInsertSql(false), -1, SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr) != SQLITE_OK)
        fail(db, "preparing the insert of sample persons");
    // Owns the statement from here on, also when an insert below throws.
    store::StmtPtr stmt(raw);

    // One buffer for all rows, so its strings can keep their memory from person to person.
    Fields f;
    for (std::uint64_t i = 0; i < count; ++i) {
        generate(i, f);
        // New for each row, so a field that is null now cannot carry the text of the person
        // before.
        store::PersonTexts texts;
        for (int c = 0; c < vocab::TextColumnCount; ++c)
            if (!f.null[c])
                texts[std::size_t(c)] = f.text[c];
        if (store::insertPerson(stmt.get(), texts) != SQLITE_DONE)
            fail(db, "inserting a sample person");
        // Reports the rows inserted so far after every 65536 of them; a count of 100000 gives
        // 65536 here and 100000 at the end.
        if (progress && (i + 1) % 65536 == 0)
            progress(i + 1);
    }
    // The statement is let go before the transaction it worked in is committed.
    stmt.reset();
    if (own)
        own->commit();
    // The closing report comes after the function's own commit, and also for a count of 0. Inside
    // a caller's transaction the rows are still uncommitted at this point. A count that is a
    // multiple of 65536 is reported twice.
    if (progress)
        progress(count);
}

} // namespace sample
