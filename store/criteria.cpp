/*
 * Matches the few fixed forms of source, filter, sort and find text by hand and turns them into
 * plain values. The parse functions return nullopt for any other text, which keeps a refusal apart
 * from a valid result such as 0. parseFilter and parseFind move an index along with skipSpace and
 * takeWord and must end at the end of the text, so trailing words make them fail.
 */
#include "store/criteria.h"

#include <limits>

namespace store::detail {

namespace {

// Skips blanks from i; returns the new index.
qsizetype skipSpace(const QString &s, qsizetype i)
{
    while (i < s.size() && s[i].isSpace())
        ++i;
    return i;
}

// Moves i past the word only on a match. What follows the word is not examined; a caller that
// needs a blank there must check for it.
bool takeWord(const QString &s, qsizetype &i, QLatin1String word)
{
    if (QStringView(s).mid(i, word.size()).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    i += word.size();
    return true;
}

} // namespace

bool isTableSource(const QString &source)
{
    return source.simplified().compare(QLatin1String("SELECT * FROM TBL_PERSON"),
                                       Qt::CaseInsensitive) == 0;
}

std::optional<Contains> parseFilter(const QString &criterion)
{
    const QString &s = criterion;
    qsizetype i = skipSpace(s, 0);
    if (!takeWord(s, i, QLatin1String("TXT")) || i >= s.size())
        return std::nullopt;
    const char16_t digit = s[i].unicode();
    if (digit < u'0' || digit > u'4')
        return std::nullopt;
    const int column = digit - u'0';
    ++i;
    // At least one blank must part the column from LIKE: "TXT2LIKE" is refused.
    const qsizetype afterName = i;
    i = skipSpace(s, i);
    if (i == afterName || !takeWord(s, i, QLatin1String("LIKE")))
        return std::nullopt;
    i = skipSpace(s, i);
    if (i >= s.size() || s[i] != u'\'')
        return std::nullopt;
    ++i;
    QString pattern;
    bool closed = false;
    while (i < s.size()) {
        if (s[i] == u'\'') {
            // TXT2 LIKE '%o''clock%' gives column 2 and the text o'clock; a single quote would end
            // the pattern.
            if (i + 1 < s.size() && s[i + 1] == u'\'') {
                pattern += u'\'';
                i += 2;
                continue;
            }
            closed = true;
            ++i;
            break;
        }
        pattern += s[i];
        ++i;
    }
    if (!closed || skipSpace(s, i) != s.size())
        return std::nullopt;
    // The size test keeps a lone % from serving as both ends. '%%' passes with an empty text, and
    // a % further inside stays an ordinary character.
    if (pattern.size() < 2 || pattern.front() != u'%' || pattern.back() != u'%')
        return std::nullopt;
    return Contains{column, pattern.mid(1, pattern.size() - 2)};
}

std::optional<int> parseSort(const QString &sort)
{
    const QString s = sort.simplified();
    if (s.isEmpty())
        return 0;
    if (s.compare(QLatin1String("TXT0"), Qt::CaseInsensitive) == 0 ||
        s.compare(QLatin1String("TXT0 ASC"), Qt::CaseInsensitive) == 0)
        return 1;
    return std::nullopt;
}

std::optional<std::int32_t> parseFind(const QString &criteria)
{
    const QString &s = criteria;
    qsizetype i = skipSpace(s, 0);
    if (!takeWord(s, i, QLatin1String("TBL_PERSON_ID")))
        return std::nullopt;
    i = skipSpace(s, i);
    if (i >= s.size() || s[i] != u'=')
        return std::nullopt;
    i = skipSpace(s, i + 1);
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    const qsizetype digits = i;
    qint64 value = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
        value = value * 10 + (s[i].unicode() - u'0');
        // 2147483648 may pass here because with a minus it is the smallest 32-bit number; without
        // one the range test below refuses it. Stopping at once also keeps long digit strings from
        // overflowing value.
        if (value > qint64(std::numeric_limits<std::int32_t>::max()) + 1)
            return std::nullopt;
        ++i;
    }
    if (i == digits || skipSpace(s, i) != s.size())
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(value);
}

} // namespace store::detail
