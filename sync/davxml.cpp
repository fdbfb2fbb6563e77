// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/davxml.h"

#include <QBuffer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace davxml {
namespace {

// Builds the XML bodies of CardDAV requests and reads multistatus answers. A Writer makes each
// request with the two namespaces below, and a Reader pulls an answer through once, forwards only.
// Each element handler of the Reader consumes its element up to and including the end tag, so its
// caller goes on with the next sibling. They share one depth counter and one fault text, and
// parse() returns that fault or the XML error, an empty string meaning success.
const QString kDav = QStringLiteral("DAV:");
const QString kCardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");

/// The numeric code of "HTTP/1.1 404 Not Found".
int statusCode(QStringView line)
{
    // "HTTP/1.1 404 Not Found" splits into "HTTP/1.1", "404", "Not", "Found", and the second part
    // gives 404. A line with one part, or one whose second part is no number, gives 0, which
    // propstat() treats as not 2xx.
    const auto parts = line.trimmed().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts[1].toInt() : 0;
}

/// @p text as UTF-8 in a block of its size (a conversion reserves three bytes a unit, and
/// an ETag is kept for every card).
QByteArray utf8(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.squeeze();
    return out;
}

// A forward-only reader for one body, good for one run() or one namesPrecondition(). After a start
// tag m_depth counts that element too. A handler notes this value, and the first end tag that
// takes m_depth below it is its own: a response entered at depth 2 goes to 3 and back to 2 around
// an href, then to 1 at its own end.
class Reader
{
public:
    // Read through a device, the body is turned into UTF-16 a few kilobytes at a time:
    // given the bytes themselves, the reader would turn the whole body at once.
    Reader(const QByteArray &body, qsizetype maxCard) : m_maxCard(maxCard)
    {
        m_body.setData(body);
        m_body.open(QIODevice::ReadOnly);
        m_xml.setDevice(&m_body);
    }

    // Returns an empty string on success, else the reason. With @p each, a response is handed over
    // once its end tag is read, so those before a later fault have already been delivered when the
    // failure is returned.
    QString run(MultiStatus &out, const std::function<void(Response &&)> &each = {})
    {
        if (!next())
            return failure();
        if (!is(kDav, u"multistatus"))
            return QStringLiteral("ответ не multistatus");
        while (next()) {
            // The handlers below swallow the end tags of their own elements, so an end tag seen
            // here is that of the multistatus.
            if (m_xml.isEndElement())
                break;
            if (is(kDav, u"response")) {
                Response r;
                if (!response(r))
                    return failure();
                if (each)
                    each(std::move(r));
                else
                    out.responses << std::move(r);
            } else if (is(kDav, u"sync-token")) {
                out.syncToken = utf8(text());
            } else {
                skip();
            }
        }
        // A body cut short also lands here, because next() gives false at its end; the XML error
        // then makes the result non-empty.
        return failure();
    }

    // Finds a DAV: element called @p name at whatever depth it stands. A body that is not XML, or
    // that breaks off before the name, gives false.
    bool namesPrecondition(QStringView name)
    {
        while (next()) {
            if (m_xml.isStartElement() && m_xml.namespaceUri() == kDav && m_xml.name() == name)
                return true;
        }
        return false;
    }

private:
    /// The next start or end element; false at the end or on a fault.
    bool next()
    {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            // Entities of a document's own can only be declared in a DTD, so refusing it rules out
            // their expansion. The predefined ones such as &amp; arrive as ordinary characters and
            // are unaffected.
            case QXmlStreamReader::DTD:
                m_fault = QStringLiteral("объявление типа документа (DTD) не принимается");
                return false;
            case QXmlStreamReader::EntityReference:
                m_fault = QStringLiteral("ссылка на сущность не принимается");
                return false;
            case QXmlStreamReader::StartElement:
                if (++m_depth > kMaxDepth) {
                    m_fault = QStringLiteral("слишком глубокая вложенность");
                    return false;
                }
                return true;
            case QXmlStreamReader::EndElement:
                --m_depth;
                return true;
            default:
                break;
            }
        }
        return false;
    }

    // False on an end tag, so loops may test a name without first asking which kind of element
    // next() stopped at.
    bool is(const QString &ns, QStringView name) const
    {
        return m_xml.isStartElement() && m_xml.namespaceUri() == ns && m_xml.name() == name;
    }

    /// Walks the current element up to its end, child elements skipped, and gives @p take
    /// each run of its characters; an entity reference, a DTD or too deep a nesting is a
    /// fault. False after a fault.
    template <typename Take> bool walkText(Take take)
    {
        // Tokens are read directly because next() passes over characters. The depth must therefore
        // be counted here as well, or the handlers further out would miss their own end tags.
        const int depth = m_depth;
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::Characters) {
                take(m_xml.text());
            } else if (token == QXmlStreamReader::EntityReference ||
                       token == QXmlStreamReader::DTD) {
                m_fault = QStringLiteral("ссылка на сущность не принимается");
                break;
            } else if (token == QXmlStreamReader::StartElement) {
                if (++m_depth > kMaxDepth) {
                    m_fault = QStringLiteral("слишком глубокая вложенность");
                    break;
                }
            } else if (token == QXmlStreamReader::EndElement) {
                if (--m_depth < depth)
                    break;
            }
        }
        // A truncated body still gives true, as m_fault holds only the reader's own refusals. The
        // XML error is kept in m_xml, and failure() reports it later.
        return m_fault.isEmpty();
    }

    /// The text of the current element up to its end; child elements are skipped.
    QString text(qsizetype limit = qsizetype(1024) * 1024, bool *tooLarge = nullptr)
    {
        // The limit counts UTF-16 units. Passing it without @p tooLarge sets m_fault, which fails
        // the whole answer and not just this value.
        QString out;
        const bool read = walkText([&](QStringView chars) {
            if (out.size() + chars.size() > limit) {
                if (tooLarge)
                    *tooLarge = true;
                else
                    m_fault = QStringLiteral("слишком длинное значение");
            } else if (!(tooLarge && *tooLarge)) {
                out += chars;
            }
        });
        return read && m_fault.isEmpty() ? out : QString();
    }

    /// The text of the current element as UTF-8, as text() reads it; over @p limit bytes
    /// it sets @p tooLarge and gives nothing. The bytes are held in a block of their size.
    QByteArray textUtf8(qsizetype limit, bool &tooLarge)
    {
        QByteArray out;
        const bool read = walkText([&](QStringView chars) {
            // UTF-8 takes at least a byte for each UTF-16 unit.
            if (!tooLarge && out.size() + chars.size() > limit) {
                // The walk goes on after this, dropping the characters, so that the reader ends up
                // behind the element and the next card can be read. What was gathered so far is
                // released at once.
                tooLarge = true;
                out = QByteArray();
            } else if (!tooLarge) {
                out += chars.toUtf8();
                // The check before the conversion is only a lower bound. With a limit of 5, three
                // Cyrillic letters pass it as 3 units but become 6 bytes, and are caught here.
                if (out.size() > limit) {
                    tooLarge = true;
                    out = QByteArray();
                }
            }
        });
        if (!read)
            return {};
        out.squeeze();
        return out;
    }

    // Must be called with the reader on a start tag; it passes over that element with everything
    // inside it.
    void skip()
    {
        const int depth = m_depth;
        while (next()) {
            if (m_xml.isEndElement() && m_depth < depth)
                return;
        }
    }

    /// The hrefs inside the current element.
    QStringList hrefs()
    {
        QStringList out;
        const int depth = m_depth;
        while (next()) {
            if (m_xml.isEndElement() && m_depth < depth)
                break;
            if (is(kDav, u"href"))
                out << text().trimmed();
        }
        return out;
    }

    // True only when the response's own end tag was reached without a fault. A half-read response
    // gives false, so run() never passes it on.
    bool response(Response &r)
    {
        const int depth = m_depth;
        while (next()) {
            if (m_xml.isEndElement() && m_depth < depth)
                return m_fault.isEmpty();
            if (is(kDav, u"href"))
                r.href = text().trimmed();
            else if (is(kDav, u"status"))
                r.status = statusCode(text());
            else if (is(kDav, u"propstat"))
                propstat(r);
            else
                skip();
        }
        return false;
    }

    void propstat(Response &r)
    {
        // The status comes after the properties: read them into a copy, keep it if 2xx.
        Response found;
        // Stays 0 when the propstat has no status, and its properties are then dropped like those
        // of a refused one.
        int status = 0;
        const int depth = m_depth;
        while (next()) {
            if (m_xml.isEndElement() && m_depth < depth)
                break;
            if (is(kDav, u"status"))
                status = statusCode(text());
            else if (is(kDav, u"prop"))
                props(found);
            else
                skip();
        }
        // A server may answer with one propstat of status 200 holding the ETag and another of 404
        // naming the properties it lacks. The empty values of the second must not reach the
        // response.
        if (status < 200 || status > 299)
            return;
        // Several successful propstats add up: a value is replaced only by one that was really
        // found, flags are only ever set, and lists grow.
        if (found.hasEtag) {
            r.etag = found.etag;
            r.hasEtag = true;
        }
        r.collection |= found.collection;
        r.addressBook |= found.addressBook;
        if (!found.displayName.isEmpty())
            r.displayName = found.displayName;
        r.principal << found.principal;
        r.home << found.home;
        r.syncCollection |= found.syncCollection;
        if (!found.syncToken.isEmpty())
            r.syncToken = found.syncToken;
        // The three fields are taken over together, so that the data and the flags describe the
        // same propstat.
        if (found.hasAddressData || found.addressDataTooLarge) {
            r.addressData = found.addressData;
            r.hasAddressData = found.hasAddressData;
            r.addressDataTooLarge = found.addressDataTooLarge;
        }
    }

    void props(Response &r)
    {
        const int depth = m_depth;
        while (next()) {
            if (m_xml.isEndElement() && m_depth < depth)
                break;
            if (is(kDav, u"getetag")) {
                r.etag = utf8(text().trimmed());
                // An empty getetag counts as none, so it can't replace an ETag from another
                // propstat.
                r.hasEtag = !r.etag.isEmpty();
            } else if (is(kDav, u"resourcetype")) {
                resourceType(r);
            } else if (is(kDav, u"displayname")) {
                // A name of over 4096 UTF-16 units is a fault for the whole answer, unlike an
                // oversized card.
                r.displayName = text(4096).trimmed();
            } else if (is(kDav, u"current-user-principal")) {
                r.principal = hrefs();
            } else if (is(kCardDav, u"addressbook-home-set")) {
                r.home = hrefs();
            } else if (is(kDav, u"supported-report-set")) {
                reports(r);
            } else if (is(kDav, u"sync-token")) {
                r.syncToken = utf8(text(4096).trimmed());
            } else if (is(kCardDav, u"address-data")) {
                bool tooLarge = false;
                QByteArray data = textUtf8(m_maxCard, tooLarge);
                if (tooLarge) {
                    // Only a flag is set and no fault, so one oversized card does not cost the
                    // other cards of the answer.
                    r.addressDataTooLarge = true;
                } else {
                    r.addressData = std::move(data);
                    r.hasAddressData = true;
                }
            } else {
                skip();
            }
        }
    }

    void resourceType(Response &r)
    {
        const int depth = m_depth;
        while (next()) {
            if (m_xml.isEndElement() && m_depth < depth)
                break;
            if (is(kDav, u"collection"))
                r.collection = true;
            else if (is(kCardDav, u"addressbook"))
                r.addressBook = true;
        }
    }

    // The report's name lies a few levels down, inside supported-report and report, so every
    // descendant is looked at and none is skipped.
    void reports(Response &r)
    {
        const int depth = m_depth;
        while (next()) {
            if (m_xml.isEndElement() && m_depth < depth)
                break;
            if (is(kDav, u"sync-collection"))
                r.syncCollection = true;
        }
    }

    QString failure() const
    {
        // The reader's own refusal comes first: stopping at a DTD, for example, leaves m_xml
        // without an error of its own.
        if (!m_fault.isEmpty())
            return m_fault;
        if (m_xml.hasError())
            return m_xml.errorString();
        return {};
    }

    // Declared before m_xml, which reads from it, so that it is also destroyed after it.
    QBuffer m_body;
    QXmlStreamReader m_xml;
    qsizetype m_maxCard;
    int m_depth = 0;
    QString m_fault;
};

/// A request body: the root element with both namespaces declared.
class Writer
{
public:
    explicit Writer(const QString &root, const QString &rootNs = kDav) : m_xml(&m_out)
    {
        m_xml.writeStartDocument();
        // Declared ahead of the root, both prefixes are written on the root element. Otherwise the
        // writer would make up prefixes and declare them where they are used.
        m_xml.writeNamespace(kDav, QStringLiteral("d"));
        m_xml.writeNamespace(kCardDav, QStringLiteral("c"));
        m_xml.writeStartElement(rootNs, root);
    }
    QXmlStreamWriter &xml() { return m_xml; }
    // Writes a complete prop element of empty children, the form for asking for properties. Values
    // to be set need another way, as in mkcolAddressBook().
    void props(std::initializer_list<std::pair<const QString *, const char *>> names)
    {
        m_xml.writeStartElement(kDav, QStringLiteral("prop"));
        for (const auto &[ns, name] : names)
            m_xml.writeEmptyElement(*ns, QString::fromLatin1(name));
        m_xml.writeEndElement();
    }
    QByteArray finish()
    {
        // Closes every element still open, so the request builders never close the root
        // themselves.
        m_xml.writeEndDocument();
        return m_out;
    }

private:
    // Must stand before m_xml, which is constructed with its address.
    QByteArray m_out;
    QXmlStreamWriter m_xml;
};

} // namespace

QString parse(const QByteArray &body, qsizetype maxCard, MultiStatus &out)
{
    return Reader(body, maxCard).run(out);
}

// With a callback set, @p out receives only the sync token and its responses stay untouched, so
// the answer's cards need not all be held at once.
QString parse(const QByteArray &body, qsizetype maxCard, MultiStatus &out,
              const std::function<void(Response &&)> &each)
{
    return Reader(body, maxCard).run(out, each);
}

bool namesPrecondition(const QByteArray &body, QStringView name)
{
    // The card limit of 0 has no effect, since this search reads no address data.
    return Reader(body, 0).namesPrecondition(name);
}

QByteArray propfindDiscovery()
{
    Writer w(QStringLiteral("propfind"));
    w.props({{&kDav, "resourcetype"},
             {&kDav, "displayname"},
             {&kDav, "current-user-principal"},
             {&kCardDav, "addressbook-home-set"}});
    return w.finish();
}

QByteArray propfindBooks()
{
    Writer w(QStringLiteral("propfind"));
    w.props({{&kDav, "resourcetype"}, {&kDav, "displayname"}});
    return w.finish();
}

QByteArray propfindListing()
{
    Writer w(QStringLiteral("propfind"));
    // The resource type tells sub-collections from cards, while the token and the report set are
    // properties of the collection itself. No card data is asked for, which keeps the listing
    // small.
    w.props({{&kDav, "resourcetype"},
             {&kDav, "getetag"},
             {&kDav, "sync-token"},
             {&kDav, "supported-report-set"}});
    return w.finish();
}

QByteArray syncCollection(const QByteArray &token)
{
    Writer w(QStringLiteral("sync-collection"));
    // An empty token still writes the element, empty: that is how RFC 6578 asks for an initial
    // sync. Level 1 below limits the report to the collection's direct members.
    w.xml().writeTextElement(kDav, QStringLiteral("sync-token"), QString::fromUtf8(token));
    w.xml().writeTextElement(kDav, QStringLiteral("sync-level"), QStringLiteral("1"));
    w.props({{&kDav, "getetag"}});
    return w.finish();
}

QByteArray multiget(const QStringList &hrefs)
{
    // The root is in the CardDAV namespace, but the hrefs inside are DAV: elements. Their text is
    // escaped by the writer, so an "&" in a path is sent as "&amp;".
    Writer w(QStringLiteral("addressbook-multiget"), kCardDav);
    w.props({{&kDav, "getetag"}, {&kCardDav, "address-data"}});
    for (const QString &href : hrefs)
        w.xml().writeTextElement(kDav, QStringLiteral("href"), href);
    return w.finish();
}

QByteArray mkcolAddressBook(const QString &displayName)
{
    Writer w(QStringLiteral("mkcol"));
    w.xml().writeStartElement(kDav, QStringLiteral("set"));
    w.xml().writeStartElement(kDav, QStringLiteral("prop"));
    w.xml().writeStartElement(kDav, QStringLiteral("resourcetype"));
    // An address book needs both types: it is a collection that is also marked as an addressbook.
    w.xml().writeEmptyElement(kDav, QStringLiteral("collection"));
    w.xml().writeEmptyElement(kCardDav, QStringLiteral("addressbook"));
    // Closes resourcetype, so that the display name becomes its sibling within prop. The two later
    // calls close prop and set.
    w.xml().writeEndElement();
    w.xml().writeTextElement(kDav, QStringLiteral("displayname"), displayName);
    w.xml().writeEndElement();
    w.xml().writeEndElement();
    return w.finish();
}

} // namespace davxml
