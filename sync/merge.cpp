// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/merge.h"

#include "sync/cardrecords.h"
#include "sync/mergerules.h"
#include "sync/textblock.h"
#include "vcard/kinds.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace cardsync {

using namespace mergerules;

namespace {

/// The note a new card takes from a record: what follows "; " in its comment (newCard).
QByteArray ownNote(const Record &r)
{
    const qsizetype semi = r.comment.indexOf("; ");
    return semi < 0 ? QByteArray() : r.comment.mid(semi + 2);
}
/// True when a card of note @p note gives a number the comment @p comment: the note is the
/// comment or ends it after "; ", or there is none and the comment has no "; ".
bool fitsNote(const QByteArray &comment, const QByteArray &note)
{
    if (note.isEmpty())
        return !comment.contains("; ");
    return comment == note || comment.endsWith(QByteArray(QByteArray("; ") + note));
}
/// A number's kind as record @p r's comment says it on a card whose note is @p note: its
/// kinds and its own label.
std::pair<vcard::KindList, QByteArray> kindOf(const Record &r, const QByteArray &note)
{
    vcard::NumberComment parts = vcard::splitNumberComment(r.comment, note);
    return {parts.kinds, std::move(parts.label)};
}

/// One group of book rows that end up in one card, or a row no card carries.
struct Group
{
    enum class Kind
    {
        Local,  ///< a record without a number, which no card carries
        Base,   ///< the card it came from at the last sync
        Fresh,  ///< a new card to make
        Server, ///< a card new on the server, found by content
    } kind = Kind::Fresh;
    int card = -1;   ///< base card (Base) or server card (Server)
    QList<int> rows; ///< book rows, in order
};

class Merger
{
public:
    Merger(const LinkState &base, const QList<Record> &book, const std::vector<RecordId> &ids,
           QList<ServerCard> server, const QString &collection,
           const std::function<QByteArray()> &newUid)
        : m_base(base), m_book(book), m_ids(ids), m_server(std::move(server)),
          m_collection(collection), m_newUid(newUid)
    {
    }

    MergeResult run()
    {
        alignBook();
        readServer();
        groupRows();
        for (int c = 0; c < m_base.cards.size(); ++c)
            mergeBaseCard(c);
        linkByContent();
        makeFreshCards();
        assemble();
        return std::move(m_out);
    }

private:
    // ---- the book against the base
    void alignBook()
    {
        // By identity where both sides have one; by content for a book another program
        // wrote, whose identities are new.
        const bool byIdentity =
            m_ids.size() == std::size_t(m_book.size()) && m_base.rows.identified() &&
            std::all_of(m_ids.begin(), m_ids.end(), [](RecordId id) { return id.serial != 0; });
        m_align = byIdentity
                      ? alignByIdentity(m_base.rows.ids(), m_ids, m_base.rows.records(), m_book)
                      : alignByContent(m_base.rows.records(), m_book);
        m_rowOf.resize(m_base.cards.size());
        for (int j = 0; j < m_base.rows.size(); ++j) {
            const BaseRow r = m_base.rows[j];
            if (r.card < 0)
                continue;
            std::vector<int> &rows = m_rowOf[r.card];
            if (rows.size() <= std::size_t(r.tel))
                rows.resize(std::size_t(r.tel) + 1, -1);
            rows[r.tel] = j;
        }
        m_baseReadings.resize(m_base.cards.size());
        // Where each base row stands in the book, kept or not: by the kept row after it.
        m_position.assign(m_base.rows.size(), int(m_book.size()));
        int next = int(m_book.size());
        for (int j = int(m_base.rows.size()) - 1; j >= 0; --j) {
            if (m_align.oldToNew[j] >= 0)
                next = m_align.oldToNew[j];
            m_position[j] = next;
        }
    }

    // ---- the server against the base
    void readServer()
    {
        for (int s = 0; s < m_server.size(); ++s)
            m_serverByHref.insert(m_server[s].href, s);
        m_claimed.assign(m_server.size(), false);
        // Cards are read when the merge needs them: most are as the base had them. Only
        // their records are kept; a card's lines are read again where it is edited.
        m_serverReadings.resize(m_server.size());
        m_recordCount.assign(m_server.size(), -1);
        m_finalBytes.resize(m_server.size());
        m_hasFinal.assign(m_server.size(), false);
    }

    // ---- which card each book row goes into
    void groupRows()
    {
        const int n = int(m_book.size());
        m_groupOf.assign(n, -1);
        m_baseGroup.assign(m_base.cards.size(), -1);
        for (int k = 0; k < n; ++k) {
            const int j = m_align.newToOld[k];
            const bool hasNumber = !m_book[k].number.isEmpty();
            if (!hasNumber) {
                m_groupOf[k] = addGroup({Group::Kind::Local, -1, {k}});
                continue;
            }
            if (j >= 0 && m_base.rows.card(j) >= 0) {
                const int c = m_base.rows.card(j);
                if (m_baseGroup[c] < 0)
                    m_baseGroup[c] = addGroup({Group::Kind::Base, c, {}});
                m_groupOf[k] = m_baseGroup[c];
                m_groups[m_baseGroup[c]].rows << k;
            }
        }
        // A record renamed (or given another note) apart from the rest of its card leaves
        // it for a card of its own: a card has one name and one note.
        for (int c = 0; c < m_base.cards.size(); ++c) {
            if (m_baseGroup[c] >= 0)
                decideCardFields(c);
        }
        // New records join the card of the record above when it has the same name: a card
        // of the last sync whatever their comments (a number added to that person), a new
        // card where their notes let them share one; else they start a card of their own.
        for (int k = 0; k < n; ++k) {
            if (m_groupOf[k] >= 0)
                continue;
            const Group::Kind above = k > 0 && m_groupOf[k - 1] >= 0
                                          ? m_groups[m_groupOf[k - 1]].kind
                                          : Group::Kind::Local;
            // (New cards are parted by their notes when they are made: makeFreshCards.)
            const bool joins = above != Group::Kind::Local && m_book[k - 1].name == m_book[k].name;
            const int orphan = joins ? -1 : cardOnlyOfName(k);
            if (joins) {
                m_groupOf[k] = m_groupOf[k - 1];
                m_groups[m_groupOf[k]].rows << k;
            } else if (orphan >= 0) {
                m_baseGroup[orphan] = addGroup({Group::Kind::Base, orphan, {k}});
                m_groupOf[k] = m_baseGroup[orphan];
            } else {
                m_groupOf[k] = addGroup({Group::Kind::Fresh, -1, {k}});
            }
        }
    }

    /// The card of the last sync that new book row @p k is a number of when no row stands
    /// above it: the one card of its name, whose rows the book all deleted (a number added
    /// to a person and their old numbers deleted), or -1.
    int cardOnlyOfName(int k)
    {
        if (!m_orphansFound) {
            m_orphansFound = true;
            for (int j = 0; j < m_base.rows.size(); ++j) {
                const int c = m_base.rows.card(j);
                if (c >= 0 && m_baseGroup[c] < 0)
                    m_orphans.emplace(m_base.rows.record(j).name, c);
            }
            // A name two cards have says nothing of whose number it is.
            for (int j = 0; !m_orphans.empty() && j < m_base.rows.size(); ++j) {
                const int c = m_base.rows.card(j);
                auto it = c >= 0 ? m_orphans.find(m_base.rows.record(j).name) : m_orphans.end();
                if (it != m_orphans.end() && it->second != c)
                    it->second = -1;
            }
        }
        const auto it = m_orphans.find(m_book[k].name);
        if (it == m_orphans.end() || it->second < 0 || m_baseGroup[it->second] >= 0)
            return -1;
        return it->second;
    }
    bool m_orphansFound = false;
    std::map<QByteArray, int> m_orphans; // name -> the one card of it without book rows

    int addGroup(Group g)
    {
        m_groups.push_back(std::move(g));
        return int(m_groups.size() - 1);
    }

    /// The name and note the book gives card @p c, or rows that leave it.
    void decideCardFields(int c)
    {
        const int g = m_baseGroup[c];
        auto baseOf = [this](int k) -> Record { return m_base.rows.record(m_align.newToOld[k]); };
        auto decide = [&](bool isName, auto field, std::map<int, QByteArray> &newValue) {
            const QList<int> rows = m_groups[g].rows;
            QList<int> changed;
            QSet<QByteArray> values; // the changed rows' values
            for (int k : rows) {
                if (field(m_book[k]) != field(baseOf(k))) {
                    changed << k;
                    values.insert(field(m_book[k]));
                }
            }
            const CardFieldChange change = changed.isEmpty()   ? CardFieldChange::None
                                           : values.size() > 1 ? CardFieldChange::Differ
                                           : changed == rows   ? CardFieldChange::AllRowsAlike
                                                               : CardFieldChange::SomeRowsAlike;
            // The server's side is weighed when the card is merged (clashesWithServer).
            switch (cardFieldRule(isName, change, false, false)) {
            case CardFieldRule::TakeBook:
                newValue[c] = field(m_book[changed.first()]);
                break;
            case CardFieldRule::RowsLeave:
                for (int k : std::as_const(changed))
                    leave(k);
                break;
            case CardFieldRule::Keep:
            case CardFieldRule::BookRowsApart:
                break;
            }
        };
        decide(
            true, [](const Record &r) { return r.name; }, m_newName);
        // A note is read against the card's as the import wrote it: "Дача" on a card without
        // a note is that number's label. Cards whose comments the book left are left alone.
        const bool commentEdited =
            std::any_of(m_groups[g].rows.begin(), m_groups[g].rows.end(),
                        [&](int k) { return m_book[k].comment != baseOf(k).comment; });
        if (commentEdited) {
            const QByteArray note = baseNote(c);
            decide(
                false,
                [&note](const Record &r) {
                    return vcard::splitNumberComment(r.comment, note).note;
                },
                m_newNote);
        }
    }

    /// Takes book row @p k out of its card into a new card; consecutive rows that leave
    /// with the same name go together (and part by their notes in makeFreshCards).
    void leave(int k)
    {
        const int from = m_groupOf[k];
        m_groups[from].rows.removeOne(k);
        if (k > 0 && m_groupOf[k - 1] >= 0 &&
            m_groups[m_groupOf[k - 1]].kind == Group::Kind::Fresh &&
            m_book[k - 1].name == m_book[k].name) {
            m_groupOf[k] = m_groupOf[k - 1];
            m_groups[m_groupOf[k]].rows << k;
        } else {
            m_groupOf[k] = addGroup({Group::Kind::Fresh, -1, {k}});
        }
        m_left.insert(k, from);
        m_leftFrom.insert(from);
    }

    BookSide bookSide(int c, int t, int &k) const
    {
        const int j = std::size_t(t) < m_rowOf[c].size() ? m_rowOf[c][t] : -1;
        k = -1;
        if (j < 0)
            return BookSide::None;
        k = m_align.oldToNew[j];
        if (k < 0 || m_left.contains(k) || m_book[k].number.isEmpty())
            return BookSide::Deleted;
        return m_align.changed[k] ? BookSide::Changed : BookSide::Unchanged;
    }

    // ---- one card of the last sync
    /// True when the book changed anything of base card @p c (in group @p g).
    bool bookTouched(int c, int g) const
    {
        bool touched = m_newName.count(c) || m_newNote.count(c) || m_leftFrom.contains(g);
        for (int t = 0; std::size_t(t) < m_rowOf[c].size(); ++t) {
            int k = -1;
            const BookSide side = bookSide(c, t, k);
            touched = touched || side == BookSide::Changed || side == BookSide::Deleted;
        }
        if (g >= 0) {
            for (int k : m_groups[g].rows)
                touched = touched || m_align.newToOld[k] < 0;
        }
        return touched;
    }

    /// Base card @p c as the server has it (@p s): it stays as it is.
    void keepAsItIs(int c, int s)
    {
        m_untouched.insert(c);
        m_finalOfBase[c] = s;
        setFinalBytes(s, m_server[s].bytes);
    }

    void mergeBaseCard(int c)
    {
        const ServerCard &was = m_base.cards[c];
        const int s = m_serverByHref.value(was.href, -1);
        const int g = m_baseGroup[c];
        const bool touched = bookTouched(c, g);
        if (s < 0) {
            if (g >= 0) {
                switch (cardGoneRule(touched && !m_groups[g].rows.isEmpty())) {
                case CardGoneRule::UpAsANewCard:
                    m_groups[g].kind = Group::Kind::Fresh;
                    m_groups[g].card = -1;
                    break;
                case CardGoneRule::RecordsGo:
                    for (int k : std::as_const(m_groups[g].rows))
                        m_groupOf[k] = -2; // taken out of the book
                    m_groups[g].rows.clear();
                    break;
                }
            }
            ++m_out.counts.deleted;
            return;
        }
        m_claimed[s] = true;
        if (m_server[s].bytes == was.bytes && !touched)
            return keepAsItIs(c, s);
        if (!serverRecords(s).readable) {
            // Unreadable now: left as it was, its rows untouched.
            ++m_out.counts.skipped;
            return keepAsItIs(c, s);
        }
        const bool serverSame =
            m_server[s].bytes == was.bytes || serverRecords(s).records == baseRecords(c);
        if (serverSame && !touched)
            return keepAsItIs(c, s);
        if (!serverSame)
            ++m_out.counts.received;
        mergeEditedCard(c, s, g);
    }

    /// The card's name or note changed differently on both sides: the book's rows go up
    /// as a card of their own, and the server's card stays as it is beside them. Returns
    /// whether they did.
    bool clashesWithServer(int c, int s, int g, const QList<Record> &was, const QList<Record> &now)
    {
        if (was.isEmpty() || now.isEmpty() || g < 0)
            return false;
        auto clash = [&](bool isName, std::map<int, QByteArray> &wanted, auto values) {
            auto it = wanted.find(c);
            if (it == wanted.end())
                return false;
            const auto [before, after, carried] = values(it->second);
            const bool same = after == it->second || after == carried;
            const CardFieldRule rule =
                cardFieldRule(isName, CardFieldChange::AllRowsAlike, after != before, same);
            if (rule == CardFieldRule::Keep)
                wanted.erase(it); // the same change on both sides
            return rule == CardFieldRule::BookRowsApart;
        };
        const bool nameClash = clash(true, m_newName, [&](const QByteArray &name) {
            return std::tuple(was[0].name, now[0].name, asCardCarriesIt({name, "1", {}}).name);
        });
        const bool noteClash = clash(false, m_newNote, [&](const QByteArray &note) {
            return std::tuple(baseNote(c), noteOf(serverCard(s)), note);
        });
        if (!nameClash && !noteClash)
            return false;
        m_newName.erase(c);
        m_newNote.erase(c);
        const QList<int> rows = m_groups[g].rows;
        for (int k : rows) {
            if (m_align.newToOld[k] < 0 || m_align.changed[k])
                leave(k);
        }
        return true;
    }

    /// A card being edited: its lines, and where its TELs stand as lines are put in.
    struct CardEdit
    {
        vcard::Card card;
        QList<int> tel; ///< the server's TELs' lines
        std::vector<int> removeLines;
        int conflicts = 0;
        QByteArray baseNote;   ///< the card's note at the last sync
        QByteArray serverNote; ///< and on the server now
        /// Labels to give TELs (by line) once the TELs are merged.
        std::vector<std::pair<int, QByteArray>> labels;
        /// Lines at or after a new one at @p at move down by one; after line @p at removed
        /// (@p delta -1), up by one.
        void shifted(int at, int delta)
        {
            auto moved = [at, delta](int l) {
                return delta > 0 ? (l >= at ? l + 1 : l) : (l > at ? l - 1 : l);
            };
            std::transform(removeLines.begin(), removeLines.end(), removeLines.begin(), moved);
            std::transform(tel.begin(), tel.end(), tel.begin(), moved);
            for (auto &label : labels)
                label.first = moved(label.first);
        }
        void inserted(int at) { shifted(at, 1); }
        /// A TEL for @p record before line @p before, marked as book row @p k (with its
        /// label line, when it has one).
        void add(int before, const Record &record, int k)
        {
            const int lines = card.lineCount();
            const int added = insertTel(card, before, record);
            for (int n = card.lineCount() - lines; n > 0; --n)
                inserted(added);
            card.setMark(added, k);
        }
        /// The labels given, the last line first; a label line written or removed moves
        /// the lines after it.
        void applyLabels()
        {
            std::sort(labels.begin(), labels.end());
            while (!labels.empty()) {
                const auto [line, label] = labels.back();
                labels.pop_back();
                const int old = card.labelOf(line);
                card.setLabel(line, label);
                if (old >= 0 && label.isEmpty())
                    shifted(old, -1);
                else if (old < 0 && !label.isEmpty())
                    shifted(line + 1, 1);
            }
        }
    };

    /// A TEL both sides had at the last sync, which the book changed (@p before to row
    /// @p k) and the server may have (@p was to @p now): each field from its side.
    void mergeFields(CardEdit &e, int line, int k, const Record &before, const Record &was,
                     const Record &now)
    {
        const Record &after = m_book[k];
        const Record carried = asCardCarriesIt(after);
        const FieldRule number = fieldRule(after.number != before.number, now.number != was.number,
                                           now.number == carried.number);
        // The kind: the number's kinds and its own label, its comment less the card's note.
        const auto kind = kindOf(after, e.baseNote);
        const auto serverKind = kindOf(now, e.serverNote);
        const FieldRule kinds =
            fieldRule(kind != kindOf(before, e.baseNote), serverKind != kindOf(was, e.baseNote),
                      serverKind == kind);
        if (number == FieldRule::Conflict || kinds == FieldRule::Conflict) {
            // Both kept: the book's first, the server's after it.
            ++e.conflicts;
            e.add(line, after, k);
            return;
        }
        if (number == FieldRule::TakeBook)
            e.card.setNumber(line, after.number);
        if (kinds == FieldRule::TakeBook) {
            e.card.setKinds(line, kind.first);
            e.labels.emplace_back(line, numberLabel(kind.first, kind.second));
        }
        e.card.setMark(line, k);
    }

    /// The server's TELs of base card @p c against the base's, each by the rule of what
    /// both sides did; returns which of the server's TELs a base TEL went to.
    std::vector<bool> mergeTels(CardEdit &e, int c, const QList<Record> &was,
                                const QList<Record> &now)
    {
        const Alignment server = alignTels(was, now);
        std::vector<bool> claimed(std::size_t(now.size()), false);
        for (int t = 0; t < was.size(); ++t) {
            int k = -1;
            const BookSide book = bookSide(c, t, k);
            const int j = server.oldToNew[t];
            const ServerSide side = j < 0              ? ServerSide::Deleted
                                    : now[j] != was[t] ? ServerSide::Changed
                                                       : ServerSide::Unchanged;
            if (j >= 0)
                claimed[std::size_t(j)] = true;
            const int line = j >= 0 ? e.tel[j] : -1;
            switch (telRule(book, side)) {
            case TelRule::AsTheServerHasIt:
                if (book == BookSide::Unchanged)
                    e.card.setMark(line, k);
                break;
            case TelRule::MergeFields:
                mergeFields(e, line, k, m_base.rows.record(m_rowOf[c][t]), was[t], now[j]);
                break;
            case TelRule::Remove:
                // Its label goes with it: it names that number only.
                e.removeLines.push_back(line);
                if (const int label = e.card.labelOf(line); label >= 0)
                    e.removeLines.push_back(label);
                break;
            case TelRule::PutBack:
                e.add(lastTel(e.card), m_book[k], k);
                break;
            case TelRule::Gone:
                break;
            }
        }
        return claimed;
    }

    /// New book rows of group @p g: found among the server's new TELs, or added.
    void addNewRows(CardEdit &e, int g, const QList<Record> &now, std::vector<bool> &claimed)
    {
        for (int k : std::as_const(m_groups[g].rows)) {
            if (m_align.newToOld[k] >= 0)
                continue;
            const Record carried = asCardCarriesIt(m_book[k]);
            bool found = false;
            for (int j = 0; j < now.size() && !found; ++j) {
                if (!claimed[std::size_t(j)] && (now[j] == m_book[k] || now[j] == carried)) {
                    claimed[std::size_t(j)] = true;
                    e.card.setMark(e.tel[j], k);
                    found = true;
                }
            }
            if (found)
                continue;
            int after = lastTel(e.card);
            for (int i = 0; i < e.card.lineCount(); ++i) {
                if (e.card.mark(i) == k - 1 && e.card.is(i, "TEL"))
                    after = i + 1;
            }
            e.add(after, m_book[k], k);
        }
    }

    /// True when the server's records @p now are group @p g's rows, one for one in order.
    bool holdsTheBooksRows(int g, const QList<Record> &now) const
    {
        if (g < 0 || now.isEmpty() || m_groups[g].rows.size() != now.size())
            return false;
        const QList<int> &rows = m_groups[g].rows;
        for (int j = 0; j < now.size(); ++j) {
            const Record &row = m_book[rows[j]];
            if (now[j] != row && now[j] != asCardCarriesIt(row))
                return false;
        }
        return true;
    }

    /// Base card @p c, which the book or the server (@p s) changed: merged line by line.
    void mergeEditedCard(int c, int s, int g)
    {
        const QList<Record> &was = baseRecords(c);
        const QList<Record> &now = serverRecords(s).records;
        CardEdit e{serverCard(s), serverRecords(s).telLines, {}, 0, baseNote(c), {}};
        e.serverNote = noteOf(e.card);
        if (clashesWithServer(c, s, g, was, now))
            ++e.conflicts;
        e.card.clearMarks();
        if (holdsTheBooksRows(g, now)) {
            // The server has the card as the book's rows make it now (a sync cut short
            // after its uploads, or the same edits on the phone): nothing to merge. Paired
            // TEL by TEL with the last sync's, a deleted number's place taken by the one
            // below would read as a change of both sides and keep both.
            const QList<int> &rows = m_groups[g].rows;
            for (int j = 0; j < now.size(); ++j)
                e.card.setMark(e.tel[j], rows[j]);
        } else {
            std::vector<bool> claimed = mergeTels(e, c, was, now);
            if (g >= 0)
                addNewRows(e, g, now, claimed);
        }
        e.applyLabels();
        std::sort(e.removeLines.begin(), e.removeLines.end());
        e.removeLines.erase(std::unique(e.removeLines.begin(), e.removeLines.end()),
                            e.removeLines.end());
        for (auto it = e.removeLines.rbegin(); it != e.removeLines.rend(); ++it)
            e.card.remove(*it);
        if (auto it = m_newName.find(c); it != m_newName.end())
            e.card.setName(it->second);
        if (auto it = m_newNote.find(c); it != m_newNote.end())
            e.card.setNote(it->second);
        m_out.counts.conflicts += e.conflicts;

        if (!cardStays(!recordsOf(e.card).records.isEmpty(), hasUnshown(e.card))) {
            m_out.deletes << Member{m_server[s].href, m_server[s].etag};
            m_finalOfBase[c] = -1;
            return;
        }
        const QByteArray bytes = e.card.toBytes();
        if (bytes != m_server[s].bytes)
            m_out.uploads << Upload{m_server[s].href, bytes, m_server[s].etag};
        m_finalOfBase[c] = s;
        setFinalBytes(s, bytes);
        m_finalCard[s] = e.card;
    }

    /// Where a new TEL goes: after the card's last TEL, else before END.
    static int lastTel(const vcard::Card &card)
    {
        int last = -1;
        for (int i = card.find("TEL"); i >= 0; i = card.find("TEL", i + 1))
            last = i;
        if (last >= 0)
            return last + 1;
        for (int i = card.lineCount() - 1; i >= 0; --i) {
            if (card.is(i, "END"))
                return i;
        }
        return card.lineCount();
    }
    // ---- new records found on the server by their content (a first sync, or a sync cut
    // short after its uploads)
    void linkByContent()
    {
        QHash<QByteArray, QList<std::pair<int, int>>> offered;
        auto key = [](const Record &r) -> QByteArray {
            return r.name + '\0' + r.number + '\0' + r.comment;
        };
        // The table is built only when the book has rows for new cards (a first sync into
        // an empty book has none).
        const bool fresh = std::any_of(m_groups.begin(), m_groups.end(), [](const Group &g) {
            return g.kind == Group::Kind::Fresh && !g.rows.isEmpty();
        });
        for (int s = 0; fresh && s < m_server.size(); ++s) {
            if (m_claimed[s] || !serverRecords(s).readable)
                continue;
            for (int t = 0; t < serverRecords(s).records.size(); ++t)
                offered[key(serverRecords(s).records[t])] << std::pair(s, t);
        }
        for (std::size_t gi = 0; gi < m_groups.size(); ++gi) {
            if (m_groups[gi].kind != Group::Kind::Fresh)
                continue;
            QList<int> stay;
            const QList<int> rows = m_groups[gi].rows;
            for (int k : rows) {
                auto it = offered.find(key(m_book[k]));
                if (it == offered.end() || it->isEmpty())
                    it = offered.find(key(asCardCarriesIt(m_book[k])));
                if (it == offered.end() || it->isEmpty()) {
                    stay << k;
                    continue;
                }
                const auto [s, t] = it->takeFirst();
                if (m_serverGroup.count(s) == 0) {
                    const int g = addGroup({Group::Kind::Server, s, {}});
                    m_serverGroup.emplace(s, g);
                }
                m_groups[m_serverGroup[s]].rows << k;
                m_groupOf[k] = m_serverGroup[s];
                m_linkedTel[{s, t}] = k;
            }
            m_groups[gi].rows = stay;
        }
        for (int s = 0; s < m_server.size(); ++s) {
            if (m_claimed[s])
                continue;
            m_claimed[s] = true;
            if (!serverRecords(s).readable) {
                ++m_out.counts.skipped;
                continue;
            }
            if (m_serverGroup.count(s) == 0) {
                // No book row goes into it: appended to the book, with no group of rows.
                m_serverAlone.push_back(s);
                if (!serverRecords(s).records.isEmpty())
                    ++m_out.counts.received;
            }
            setFinalBytes(s, m_server[s].bytes);
            // A card with no book row linked to it is read again from its bytes when the
            // book is made; only one whose TELs carry book rows is held with its marks.
            auto linked = m_linkedTel.lower_bound({s, 0});
            if (linked == m_linkedTel.end() || linked->first.first != s) {
                forget(s);
                continue;
            }
            vcard::Card card = serverCard(s);
            card.clearMarks();
            for (int t = 0; t < serverRecords(s).records.size(); ++t) {
                auto it = m_linkedTel.find({s, t});
                if (it != m_linkedTel.end())
                    card.setMark(serverRecords(s).telLines[t], it->second);
            }
            m_finalCard[s] = card;
        }
    }

    // ---- new cards for the rest
    void makeFreshCards()
    {
        for (std::size_t gi = 0; gi < m_groups.size(); ++gi) {
            Group &g = m_groups[gi];
            if (g.kind != Group::Kind::Fresh || g.rows.isEmpty())
                continue;
            // A card has one name and one note: runs of rows that share them.
            QList<QList<int>> runs;
            for (int k : std::as_const(g.rows)) {
                if (runs.isEmpty() || !joinsRun(runs.last(), k))
                    runs << QList<int>();
                runs.last() << k;
            }
            for (const QList<int> &cardRows : std::as_const(runs)) {
                QList<Record> records;
                for (int k : cardRows)
                    records << m_book[k];
                const QByteArray uid = m_newUid();
                vcard::Card card(newCard(records, uid));
                for (int i = 0; i < cardRows.size() && card.tel(i) >= 0; ++i)
                    card.setMark(card.tel(i), cardRows[i]);
                Fresh f;
                f.href = m_collection +
                         QString::fromUtf8(QUrl::toPercentEncoding(QString::fromLatin1(uid))) +
                         QStringLiteral(".vcf");
                f.card = card;
                f.rows = cardRows;
                m_out.uploads << Upload{f.href, card.toBytes(), {}};
                m_fresh.push_back(std::move(f));
            }
        }
    }

    /// Gives a vector's memory back (assigning {} would keep it).
    template <typename T> static void release(std::vector<T> &v) { std::vector<T>().swap(v); }

    // ---- the book and the state after the merge
    struct Item
    {
        enum class Kind
        {
            Row,       ///< a book row as it is (index: the row)
            Card,      ///< a server card's records (index: the server card)
            FreshCard, ///< a new card's records (index: into m_fresh)
        };
        int position;
        int order;
        Kind kind;
        int index;
    };

    /// Where base card @p c's records go, in positions that count twice: 2k+1 is row k, 2k
    /// before it, 2k+2 right after it.
    int cardPosition(int c, const std::vector<int> &firstRow) const
    {
        const int g = m_baseGroup[c];
        if (g >= 0 && firstRow[g] != INT_MAX)
            return 2 * firstRow[g] + 1;
        // Its rows left it (after the book's own version) or went (where its first base
        // row stood).
        int position = INT_MAX;
        for (auto [k, from] : m_left.asKeyValueRange())
            if (from == g)
                position = std::min(position, 2 * k + 2);
        if (position == INT_MAX) {
            for (std::size_t t = 0; t < m_rowOf[c].size(); ++t) {
                const int j = m_rowOf[c][t];
                if (j >= 0)
                    position = std::min(position, 2 * m_position[j]);
            }
        }
        return position == INT_MAX ? 2 * int(m_book.size()) : position;
    }

    /// The result's rows in order: rows untouched stay as they are; a changed card's
    /// records go where its first row was; a card without rows at its first base row's
    /// place, new ones at the end.
    std::vector<Item> orderedItems() const
    {
        std::vector<Item> items;
        std::vector<int> firstRow(m_groups.size(), INT_MAX);
        for (int k = 0; k < m_book.size(); ++k) {
            const int g = m_groupOf[k];
            if (g >= 0)
                firstRow[g] = std::min(firstRow[g], k);
        }
        int order = 0;
        for (int k = 0; k < m_book.size(); ++k) {
            const int g = m_groupOf[k];
            if (g < 0)
                continue;
            const Group &grp = m_groups[g];
            if (grp.kind == Group::Kind::Local ||
                (grp.kind == Group::Kind::Base && m_untouched.contains(grp.card)))
                items.push_back({2 * k + 1, order++, Item::Kind::Row, k});
        }
        // Cards, by their final server card or fresh card.
        for (int c = 0; c < m_base.cards.size(); ++c) {
            auto it = m_finalOfBase.find(c);
            if (m_untouched.contains(c) || it == m_finalOfBase.end() || it->second < 0)
                continue;
            items.push_back({cardPosition(c, firstRow), order++, Item::Kind::Card, it->second});
        }
        for (auto [s, g] : m_serverGroup) {
            const int position =
                firstRow[g] != INT_MAX ? 2 * firstRow[g] + 1 : 2 * int(m_book.size()) + 1;
            items.push_back({position, order++, Item::Kind::Card, s});
        }
        for (std::size_t a = 0; a < m_serverAlone.size(); ++a)
            items.push_back(
                {2 * int(m_book.size()) + 1, order++, Item::Kind::Card, m_serverAlone[a]});
        for (std::size_t f = 0; f < m_fresh.size(); ++f)
            items.push_back(
                {2 * m_fresh[f].rows.first() + 1, order++, Item::Kind::FreshCard, int(f)});
        std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
            return a.position != b.position ? a.position < b.position : a.order < b.order;
        });
        return items;
    }

    /// The state's cards: every card on the server after the sync, in the server's order,
    /// then the new ones. Returns how many.
    int numberStateCards()
    {
        m_stateCardOfServer.assign(std::size_t(m_server.size()), -1);
        QSet<QString> deleted;
        for (const Member &d : std::as_const(m_out.deletes))
            deleted.insert(d.href);
        int stateCards = 0;
        for (int s = 0; s < m_server.size(); ++s) {
            if (m_hasFinal[s] && !deleted.contains(m_server[s].href))
                m_stateCardOfServer[std::size_t(s)] = stateCards++;
        }
        m_stateCardOfFresh.resize(m_fresh.size());
        for (std::size_t f = 0; f < m_fresh.size(); ++f)
            m_stateCardOfFresh[f] = stateCards++;
        return stateCards;
    }
    int stateCardOfServer(int s) const
    {
        return s >= 0 && std::size_t(s) < m_stateCardOfServer.size()
                   ? m_stateCardOfServer[std::size_t(s)]
                   : -1;
    }

    /// The records of a card item, read once more where they are needed.
    CardRecords recordsOfItem(const Item &item)
    {
        if (item.kind == Item::Kind::FreshCard)
            return recordsOf(m_fresh[item.index].card);
        const auto final = m_finalCard.find(item.index);
        if (final != m_finalCard.end())
            return recordsOf(final->second);
        if (!m_server.isEmpty()) {
            CardRecords r = serverRecords(item.index);
            forget(item.index);
            return r;
        }
        // A server card the merge did not edit is its state card now.
        const int c = stateCardOfServer(item.index);
        Q_ASSERT(c >= 0);
        return c >= 0 ? recordsOf(vcard::Card(m_out.state.cards[c].bytes)) : CardRecords{};
    }

    /// The server's list becomes the state's cards, each with what it holds after the
    /// sync, in place; then the new ones. The readings go before the rows are made.
    void moveStateCards(int stateCards)
    {
        for (int s = 0; s < m_server.size(); ++s) {
            const int c = m_stateCardOfServer[std::size_t(s)];
            if (c >= 0)
                m_server[c] = ServerCard{std::move(m_server[s].href), std::move(m_server[s].etag),
                                         std::move(m_finalBytes[s])};
        }
        m_server.resize(stateCards - qsizetype(m_fresh.size()));
        for (const Fresh &f : m_fresh)
            m_server << ServerCard{f.href, {}, f.card.toBytes()};
        m_out.state.cards = std::move(m_server);
        m_server = {};
        release(m_finalBytes);
        release(m_hasFinal);
        release(m_serverReadings);
        release(m_baseReadings);
    }

    /// The state's rows (and so the book's) for @p item.
    void appendRows(const Item &item)
    {
        if (item.kind == Item::Kind::Row) {
            const int k = item.index;
            const int g = m_groupOf[k];
            int card = -1;
            int tel = -1;
            if (m_groups[g].kind == Group::Kind::Base) {
                card = stateCardOfServer(m_finalOfBase[m_groups[g].card]);
                tel = m_base.rows.tel(m_align.newToOld[k]);
            }
            m_out.state.rows << BaseRow{m_book[k], card, tel, serialOf(k)};
            return;
        }
        const CardRecords r = recordsOfItem(item);
        // The marks of an edited or new card tell which book row each TEL carries.
        const vcard::Card *lines = nullptr;
        if (item.kind == Item::Kind::FreshCard) {
            lines = &m_fresh[item.index].card;
        } else if (const auto final = m_finalCard.find(item.index); final != m_finalCard.end()) {
            lines = &final->second;
        }
        const int stateCard = item.kind == Item::Kind::Card
                                  ? stateCardOfServer(item.index)
                                  : m_stateCardOfFresh[std::size_t(item.index)];
        for (int t = 0; t < r.records.size(); ++t) {
            // The row as typed when the card says the same; else the card's record.
            const int k = lines ? lines->mark(r.telLines[t]) : -1;
            if (k < 0) {
                m_out.state.rows << BaseRow{r.records[t], stateCard, t, 0};
                continue;
            }
            const bool asTyped =
                m_book[k] == r.records[t] || asCardCarriesIt(m_book[k]) == r.records[t];
            m_out.state.rows << BaseRow{asTyped ? m_book[k] : r.records[t], stateCard, t,
                                        serialOf(k)};
        }
    }

    void assemble()
    {
        // What only the merge of the cards needed goes before the lists of the result are made.
        m_serverByHref = {};
        m_linkedTel = {};
        release(m_claimed);
        const std::vector<Item> items = orderedItems();
        const int stateCards = numberStateCards();
        // The book's and the rows' lists made at their size at once, not grown twice over.
        qsizetype rows = 0;
        for (const Item &item : items) {
            if (item.kind == Item::Kind::Row)
                ++rows;
            else if (item.kind == Item::Kind::Card && m_finalCard.count(item.index) == 0)
                rows += recordCount(item.index);
            else
                rows += recordsOfItem(item).records.size();
        }
        moveStateCards(stateCards);
        m_out.state.rows.reserve(rows);
        for (const Item &item : items)
            appendRows(item);
        // The book is the rows' records: one list for both.
        m_out.book = m_out.state.rows.records();
        m_out.state.url = m_base.url;
        m_out.state.user = m_base.user;
        m_out.state.syncToken = m_base.syncToken;
        m_out.state.pinnedSha256 = m_base.pinnedSha256;
        m_out.state.plainHttpAllowed = m_base.plainHttpAllowed;
        m_out.state.rememberPassword = m_base.rememberPassword;
        m_out.state.generation = m_base.generation;
        m_out.counts.sent = int(m_out.uploads.size());
        m_out.counts.deleted += int(m_out.deletes.size());
    }

    struct Fresh
    {
        QString href;
        vcard::Card card;
        QList<int> rows;
    };

    const LinkState &m_base;
    const QList<Record> &m_book;
    const std::vector<RecordId> &m_ids;
    QList<ServerCard> m_server;
    QString m_collection;
    const std::function<QByteArray()> &m_newUid;

    Alignment m_align;
    std::vector<std::vector<int>> m_rowOf; // base card, tel -> base row
    std::vector<int> m_position;
    QHash<QString, int> m_serverByHref;
    std::vector<bool> m_claimed;
    // Held only while needed: a pointer each, not a reading's room for every card.
    std::vector<std::unique_ptr<CardRecords>> m_serverReadings;
    std::vector<int> m_recordCount; // by server card, -1 until it is read
    std::vector<std::unique_ptr<QList<Record>>> m_baseReadings;

    /// True when book rows @p a and @p b (of one name) both came from cards: the rows of
    /// one card, whatever their comments (a number's kinds and label are its own).
    bool ofOneCard(int a, int b) const
    {
        return std::size_t(std::max(a, b)) < m_ids.size() && m_ids[std::size_t(a)].fromCard &&
               m_ids[std::size_t(b)].fromCard;
    }
    /// True when book row @p k can be a number of the new card of rows @p run: the same
    /// name, and a note that gives every one of them its comment as it is (newCard takes the
    /// first note after "; "); rows of one imported card whatever their comments.
    bool joinsRun(const QList<int> &run, int k) const
    {
        const int before = run.last();
        if (m_book[before].name != m_book[k].name)
            return false;
        if (ofOneCard(before, k))
            return true;
        QByteArray note;
        for (int r : run) {
            if (note.isEmpty())
                note = ownNote(m_book[r]);
        }
        if (note.isEmpty())
            note = ownNote(m_book[k]);
        return fitsNote(m_book[k].comment, note) && std::all_of(run.begin(), run.end(), [&](int r) {
                   return fitsNote(m_book[r].comment, note);
               });
    }
    /// The serial of book row @p k, 0 when the book came without identities.
    quint32 serialOf(int k) const
    {
        return std::size_t(k) < m_ids.size() ? m_ids[std::size_t(k)].serial : 0;
    }
    vcard::Card serverCard(int s) const { return vcard::Card(m_server[s].bytes); }
    void setFinalBytes(int s, const CardBytes &bytes)
    {
        m_finalBytes[s] = bytes;
        m_hasFinal[s] = true;
    }
    const CardRecords &serverRecords(int s)
    {
        if (!m_serverReadings[s]) {
            m_serverReadings[s] = std::make_unique<CardRecords>(recordsOf(serverCard(s)));
            m_recordCount[s] = int(m_serverReadings[s]->records.size());
        }
        return *m_serverReadings[s];
    }
    /// Lets the reading of server card @p s go; it is read again if it is asked for.
    void forget(int s) { m_serverReadings[s].reset(); }
    /// How many records server card @p s makes, read when it was not read before.
    int recordCount(int s)
    {
        if (m_recordCount[s] < 0) {
            serverRecords(s);
            forget(s);
        }
        return m_recordCount[s];
    }
    /// The records the import made of base card @p c at the last sync, read from its bytes
    /// when the merge first needs them (most cards are as the base had them).
    const QList<Record> &baseRecords(int c)
    {
        if (!m_baseReadings[c])
            m_baseReadings[c] = std::make_unique<QList<Record>>(
                recordsOf(vcard::Card(m_base.cards[c].bytes)).records);
        return *m_baseReadings[c];
    }
    /// The note of base card @p c as the import reads it, found once.
    QByteArray baseNote(int c)
    {
        auto it = m_baseNotes.find(c);
        if (it == m_baseNotes.end())
            it = m_baseNotes.emplace(c, noteOf(vcard::Card(m_base.cards[c].bytes))).first;
        return it->second;
    }
    std::map<int, QByteArray> m_baseNotes;
    std::vector<Group> m_groups;
    std::vector<int> m_groupOf;
    std::vector<int> m_baseGroup;
    std::map<int, QByteArray> m_newName; // base card -> the name the book gives it
    std::map<int, QByteArray> m_newNote;
    QMap<int, int> m_left; // book row -> the group it left
    QSet<int> m_leftFrom;
    QSet<int> m_untouched;
    std::map<int, int> m_finalOfBase;    // base card -> server card, -1 deleted
    std::vector<CardBytes> m_finalBytes; // by server card: what it holds after the sync
    std::vector<bool> m_hasFinal;
    std::map<int, vcard::Card> m_finalCard;
    std::map<int, int> m_serverGroup;
    std::vector<int> m_serverAlone; // server cards new to the book that no book row joins
    std::map<std::pair<int, int>, int> m_linkedTel;
    std::vector<Fresh> m_fresh;
    std::vector<int> m_stateCardOfServer; // by server card: its state card, -1 none
    std::vector<int> m_stateCardOfFresh;
    MergeResult m_out;
};

} // namespace

MergeResult merge(const LinkState &base, const QList<Record> &book,
                  const std::vector<RecordId> &ids, QList<ServerCard> server,
                  const QString &collectionPath, const std::function<QByteArray()> &newUid)
{
    return Merger(base, book, ids, std::move(server), collectionPath, newUid).run();
}

MergeResult merge(const LinkState &base, const QList<Record> &book, QList<ServerCard> server,
                  const QString &collectionPath, const std::function<QByteArray()> &newUid)
{
    return merge(base, book, {}, std::move(server), collectionPath, newUid);
}

} // namespace cardsync
