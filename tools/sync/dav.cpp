// Reading and writing the XML of WebDAV and CardDAV.

#include "tools/sync/dav.h"

#include "tools/report/failure.h"
#include "tools/sync/url.h"

#include <QByteArray>
#include <QUrl>
#include <QXmlStreamReader>

namespace tool::sync::dav {
namespace {

// Builds the one form of name used for the keys of Entry::props and Entry::error and in
// Prop::children. A getetag of WebDAV becomes "{DAV:}getetag", whatever prefix the server bound to
// the namespace.
std::string key(const QXmlStreamReader &x)
{
    return "{" + x.namespaceUri().toString().toStdString() + "}" +
           x.name().toString().toStdString();
}

long statusOf(const QString &line)
{
    // "HTTP/1.1 200 OK"
    const QStringList parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A line without a second word, or with one that is no number, gives 0; parse then treats a
    // propstat with that status as not found.
    return parts.size() >= 2 ? parts[1].toLong() : 0;
}

// Quotes are escaped too, so the result fits inside an attribute value as well as between tags.
// Bytes other than these four pass unchanged, which keeps UTF-8 sequences whole.
std::string escapeXml(const std::string &s)
{
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reads one <prop> element's children into `props`.
void readProps(QXmlStreamReader &x, std::map<std::string, Prop> &props)
{
    // The reader must stand on the start tag of the enclosing element and is left on its end tag.
    // parse relies on this for both a propstat's prop and a response's error.
    while (x.readNextStartElement()) {
        Prop p;
        const std::string name = key(x);
        // Counts the open elements, the property itself being the first. Child names and text are
        // taken only at depth 1, directly inside the property, while hrefs are collected at every
        // depth.
        int depth = 1;
        while (depth > 0 && !x.atEnd()) {
            x.readNext();
            if (x.isStartElement()) {
                if (depth == 1) {
                    p.children.push_back(key(x));
                    if (const auto n = x.attributes().value(QLatin1String("name")); !n.isEmpty())
                        p.names.push_back(n.toString().toStdString());
                }
                if (x.namespaceUri() == QLatin1String(DavNs) && x.name() == QLatin1String("href")) {
                    p.hrefs.push_back(x.readElementText().trimmed().toStdString());
                    // readElementText has already consumed the end tag of the href, so depth must
                    // stay as it is. Counting it would make the loop run past the property's own
                    // end and swallow its siblings.
                    continue;
                }
                ++depth;
            } else if (x.isEndElement()) {
                --depth;
            } else if (x.isCharacters() && depth == 1) {
                p.text += x.text().toString().toStdString();
            }
        }
        // A property that occurs twice in the same element keeps its last reading.
        props[name] = std::move(p);
    }
}

} // namespace

Multistatus parse(const std::string &xml, const std::string &what)
{
    Multistatus ms;
    // fromRawData makes no copy: the reader works on the bytes of `xml`, which must stay unchanged
    // until parse returns.
    QXmlStreamReader x(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
    bool sawRoot = false;
    // A DTD is refused before anything of it is used: its entities could grow a small answer
    // into gigabytes, or put text into it that the server did not write as such.
    while (!x.atEnd() && !x.isStartElement()) {
        // The steps to the root are taken one token at a time because readNextStartElement would
        // pass over the DTD token without reporting it.
        x.readNext();
        if (x.tokenType() == QXmlStreamReader::DTD)
            throw Failure(what + ": the server's answer declares a DTD; answers with one are "
                                 "refused (their entities are not expanded)");
    }
    if (x.isStartElement()) {
        if (x.namespaceUri() != QLatin1String(DavNs) || x.name() != QLatin1String("multistatus"))
            throw Failure(what + ": the server's answer is not a WebDAV multistatus");
        sawRoot = true;
        while (x.readNextStartElement()) {
            const bool dav = x.namespaceUri() == QLatin1String(DavNs);
            if (dav && x.name() == QLatin1String("sync-token")) {
                ms.syncToken = x.readElementText().trimmed().toStdString();
                continue;
            }
            if (!dav || x.name() != QLatin1String("response")) {
                // Without the skip, the next readNextStartElement would go down into this element
                // and take its children for children of the multistatus.
                x.skipCurrentElement();
                continue;
            }
            Entry e;
            bool sawPropstat = false;
            bool sawStatus = false;
            while (x.readNextStartElement()) {
                const bool d2 = x.namespaceUri() == QLatin1String(DavNs);
                if (d2 && x.name() == QLatin1String("href")) {
                    e.href = x.readElementText().trimmed().toStdString();
                } else if (d2 && x.name() == QLatin1String("status")) {
                    e.status = statusOf(x.readElementText());
                    sawStatus = true;
                } else if (d2 && x.name() == QLatin1String("propstat")) {
                    sawPropstat = true;
                    // The status may come after the prop, so the properties wait here until the
                    // whole propstat is read. One with "HTTP/1.1 404 Not Found" then adds nothing
                    // to the entry, and one without a status counts as 200.
                    std::map<std::string, Prop> props;
                    long status = 200;
                    while (x.readNextStartElement()) {
                        if (x.name() == QLatin1String("prop"))
                            readProps(x, props);
                        else if (x.name() == QLatin1String("status"))
                            status = statusOf(x.readElementText());
                        else
                            x.skipCurrentElement();
                    }
                    if (status >= 200 && status < 300)
                        for (auto &[k, v] : props)
                            e.props[k] = std::move(v);
                } else if (d2 && x.name() == QLatin1String("error")) {
                    readProps(x, e.error);
                } else {
                    x.skipCurrentElement();
                }
            }
            if (sawPropstat && !sawStatus)
                e.status = 200;
            ms.entries.push_back(std::move(e));
        }
    }
    // Malformed XML only makes the loops above end early. This check after them keeps a half-read
    // list of entries from reaching the caller as if it were complete.
    if (x.hasError())
        throw Failure(what + ": malformed XML in the server's answer (line " +
                      std::to_string(x.lineNumber()) + ": " +
                      escapedForTerminal(x.errorString().toStdString()) + ")");
    if (!sawRoot)
        throw Failure(what + ": the server's answer is empty, not a WebDAV multistatus");
    return ms;
}

// The prefixes d: and c: of every request body, bound to the two namespaces.
const std::string Prefixes = std::string("xmlns:d=\"") + DavNs + "\" xmlns:c=\"" + CardNs + "\"";

// The names are put in unescaped and must be plain element names. With "getetag" as the only DAV
// name and no CardDAV names, the prop holds just <d:getetag/>.
std::string propfindBody(const std::vector<std::string> &davProps,
                         const std::vector<std::string> &cardProps)
{
    std::string b = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<d:propfind " +
                    Prefixes + "><d:prop>";
    for (const auto &p : davProps)
        b += "<d:" + p + "/>";
    for (const auto &p : cardProps)
        b += "<c:" + p + "/>";
    return b + "</d:prop></d:propfind>";
}

// Only ETags are requested, so the answer lists what changed without card data. Level 1 limits it
// to the direct members of the collection, and an empty token asks for all of them, as at a first
// sync.
std::string syncCollectionBody(const std::string &token)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<d:sync-collection " +
           Prefixes + "><d:sync-token>" + escapeXml(token) +
           "</d:sync-token><d:sync-level>1</d:sync-level>"
           "<d:prop><d:getetag/></d:prop></d:sync-collection>";
}

// The hrefs are escaped for XML only; their percent-encoding goes out just as the caller gave it.
std::string multigetBody(const std::vector<std::string> &hrefs, bool version4)
{
    std::string b = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<c:addressbook-multiget " +
                    Prefixes + "><d:prop><d:getetag/>";
    b += version4 ? "<c:address-data content-type=\"text/vcard\" version=\"4.0\"/>"
                  : "<c:address-data/>";
    b += "</d:prop>";
    for (const auto &h : hrefs)
        b += "<d:href>" + escapeXml(h) + "</d:href>";
    return b + "</c:addressbook-multiget>";
}

namespace {

// The text as one line of printable characters, at most `limit` of them (UTF-8 kept whole).
std::string oneLine(const QString &text, qsizetype limit)
{
    // simplified() turns line breaks and tabs into single spaces before unprintable characters are
    // dropped. Dropping them first would join the words on either side of a line break.
    QString out;
    for (const QChar c : text.simplified()) {
        if (out.size() >= limit) {
            out += QStringLiteral("...");
            break;
        }
        if (c.isPrint())
            out += c;
    }
    return out.toStdString();
}

} // namespace

std::string errorReason(const std::string &body)
{
    // Tries the body as a DAV:error first. Another root element, broken XML or an error without
    // any content falls through to the plain text reading below.
    constexpr qsizetype Limit = 200;
    QXmlStreamReader x(QByteArray::fromStdString(body));
    if (x.readNextStartElement() && x.namespaceUri() == QLatin1String(DavNs) &&
        x.name() == QLatin1String("error")) {
        QString condition;
        QString description;
        while (x.readNextStartElement()) {
            if (x.namespaceUri() == QLatin1String(DavNs) &&
                x.name() == QLatin1String("responsedescription")) {
                // By default readElementText raises an error at a nested element, and the hasError
                // check below would then discard the whole reading.
                description = x.readElementText(QXmlStreamReader::IncludeChildElements);
            } else {
                // Only the first condition is kept, but later elements must still be skipped to
                // reach a description that follows them.
                if (condition.isEmpty())
                    condition = x.name().toString();
                x.skipCurrentElement();
            }
        }
        if (!x.hasError() && !(condition.isEmpty() && description.isEmpty()))
            return oneLine(condition.isEmpty() || description.isEmpty()
                               ? condition + description
                               : condition + QStringLiteral(": ") + description,
                           Limit);
    }
    // Plain text or a page: its first line with something in it, the markup left out.
    const QString text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    QString plain;
    bool inTag = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('<')) {
            inTag = true;
        } else if (c == QLatin1Char('>') && inTag) {
            inTag = false;
            // The space stands for the removed tag and keeps words apart: "<b>No</b>access"
            // becomes " No access", which oneLine trims. A '>' outside a tag is kept as text.
            plain += QLatin1Char(' ');
        } else if (!inTag) {
            plain += c;
        }
    }
    for (const QString &line : plain.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            return oneLine(line, Limit);
    return {};
}

// `root` is used for both the opening and the closing tag and goes in unescaped; only the display
// name may hold arbitrary text.
std::string newBookBody(const char *root, const std::string &displayName)
{
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:") + root + " " + Prefixes +
           "><d:set><d:prop>"
           "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype><d:displayname>" +
           escapeXml(displayName) + "</d:displayname></d:prop></d:set></d:" + root + ">";
}

std::string normalHref(const std::string &href)
{
    std::string path = href;
    if (const auto scheme = path.find("://"); scheme != std::string::npos) {
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(path)).toStdString();
}

} // namespace tool::sync::dav
