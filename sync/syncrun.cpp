// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/syncrun.h"

#include "sync/cardrecords.h"
#include "sync/textblock.h"

#include <QHash>
#include <QSet>
#include <QUuid>

namespace cardsync {
namespace {

/// The server's cards now: the listing, with the bytes of the cards whose ETag is the
/// base's taken from the base and the others fetched.
QList<ServerCard> serverCards(DavClient &client, const LinkState &base, const Changes &changes,
                              int &skipped, const SyncHooks &hooks)
{
    QHash<QString, int> inBase;
    for (int c = 0; c < base.cards.size(); ++c)
        inBase.insert(base.cards[c].href, c);
    QList<Member> members;
    if (changes.complete) {
        members = changes.members;
    } else {
        QHash<QString, QByteArray> changed;
        for (const Member &m : changes.members)
            changed.insert(m.href, m.etag);
        const QSet<QString> removed(changes.removed.begin(), changes.removed.end());
        for (const ServerCard &c : base.cards) {
            if (removed.contains(c.href))
                continue;
            members << Member{c.href, changed.contains(c.href) ? changed.take(c.href) : c.etag};
        }
        for (const Member &m : changes.members) {
            if (changed.contains(m.href))
                members << m;
        }
    }
    QStringList wanted;
    QList<QByteArray> etags; // the listing's, which the fetched cards then share
    wanted.reserve(members.size());
    etags.reserve(members.size());
    for (const Member &m : std::as_const(members)) {
        const int c = inBase.value(m.href, -1);
        if (c < 0 || m.etag.isEmpty() || m.etag != base.cards[c].etag) {
            wanted << m.href;
            etags << m.etag;
        }
    }
    if (hooks.progress)
        hooks.progress(0, int(wanted.size()));
    FetchResult fetched = client.fetch(base.url, wanted, etags);
    wanted = {};
    etags = {};
    // The cards come in the order asked for, which is the members' order, and hold the
    // listing's ETag where the server gave the same or none.
    const qsizetype total = fetched.cards.size();
    QList<ServerCard> out;
    if (total == members.size()) {
        // Every card fetched (a first sync): the fetched list is the server's list.
        out = std::move(fetched.cards);
    } else {
        const QSet<QString> missing(fetched.missing.begin(), fetched.missing.end());
        // Too large or not given now: kept as they were, and counted.
        QSet<QString> tooLarge(fetched.tooLarge.begin(), fetched.tooLarge.end());
        tooLarge.unite(QSet<QString>(fetched.unreadable.begin(), fetched.unreadable.end()));
        out.reserve(members.size());
        qsizetype next = 0;
        for (const Member &m : std::as_const(members)) {
            const int c = inBase.value(m.href, -1);
            if (next < total && fetched.cards[next].href == m.href) {
                out << std::move(fetched.cards[next++]);
            } else if (missing.contains(m.href)) {
                continue; // gone between the listing and the fetch
            } else if (c >= 0) {
                // Unchanged, or too large to fetch now: as it was, so that nothing is lost.
                if (tooLarge.contains(m.href))
                    ++skipped;
                out << ServerCard{m.href, base.cards[c].etag, base.cards[c].bytes};
            } else {
                ++skipped; // a new card too large to take
            }
        }
    }
    if (hooks.progress)
        hooks.progress(int(total), int(total));
    return out;
}

/// The state after a write the server refused: card @p href as the base had it, so that
/// the next sync finds the book's change again and tries once more.
void revert(LinkState &state, const LinkState &base, const QString &href)
{
    int now = -1;
    for (int c = 0; c < state.cards.size(); ++c)
        if (state.cards[c].href == href)
            now = c;
    int was = -1;
    for (int c = 0; c < base.cards.size(); ++c)
        if (base.cards[c].href == href)
            was = c;
    if (now < 0 && was < 0)
        return;
    BaseRows rows;
    bool putBack = false;
    auto oldRows = [&] {
        for (const BaseRow r : base.rows)
            if (r.card == was)
                rows << BaseRow{r.record, now, r.tel};
        putBack = true;
    };
    if (now < 0) {
        // A delete refused: the card is there still, as the base had it.
        now = int(state.cards.size());
        state.cards << base.cards[was];
    }
    for (const BaseRow r : std::as_const(state.rows)) {
        if (r.card != now) {
            rows << r;
            continue;
        }
        if (was < 0)
            rows << BaseRow{r.record, -1, -1}; // a new card refused: its rows are new again
        else if (!putBack)
            oldRows();
    }
    if (was >= 0 && !putBack)
        oldRows();
    if (was >= 0) {
        state.cards[now] = base.cards[was];
    } else {
        // No card of the state any more: indexes after it move down.
        state.cards.removeAt(now);
        for (qsizetype j = 0; j < rows.size(); ++j)
            if (rows.card(j) > now)
                rows.setCard(j, rows.card(j) - 1);
    }
    state.rows = rows;
}

} // namespace

SyncReport synchronize(DavClient &client, const LinkState &base, const QList<Record> &book,
                       const SyncHooks &hooks)
{
    return synchronize(client, base, book, {}, hooks);
}

SyncReport synchronize(DavClient &client, const LinkState &base, const QList<Record> &book,
                       const std::vector<RecordId> &ids, const SyncHooks &hooks)
{
    SyncReport report;
    const QString collection = base.url.path(QUrl::FullyEncoded);
    int skipped = 0;
    QByteArray token;
    bool noSyncCollection = false;
    QList<ServerCard> server;
    {
        // Only the token is kept of the listing: the cards hold their hrefs and ETags.
        const Changes changes = client.changes(base.url, base.syncToken, base.noSyncCollection);
        token = changes.token;
        noSyncCollection = changes.noSyncCollection;
        report.outside = changes.outside;
        server = serverCards(client, base, changes, skipped, hooks);
    }
    auto uid = []() -> QByteArray {
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    };
    constexpr int kRounds = 3;
    for (int round = 0;; ++round) {
        // The merge takes the server's cards: it lets them go once its state holds them.
        MergeResult merged = merge(base, book, ids, std::move(server), collection, uid);
        // The merge's readings of the cards are freed by now: their pages go back before
        // the uploads add their own.
        giveBackFreedPages();
        if (hooks.beforeUploads)
            hooks.beforeUploads(round);
        QHash<QString, WriteResult> answers;
        auto keep = [&answers](const WriteResult &w) { answers.insert(w.href, w); };
        const int total = int(merged.uploads.size() + merged.deletes.size());
        int done = 0;
        auto progress = [&](const WriteResult &w) {
            keep(w);
            if (hooks.progress)
                hooks.progress(++done, total);
        };
        client.upload(merged.uploads, progress);
        client.remove(merged.deletes, progress);
        QStringList raced;
        QStringList noEtag;
        for (const WriteResult &w : std::as_const(answers)) {
            if (w.raced())
                raced << w.href;
            else if (w.done() && w.etag.isEmpty() && w.status != 204)
                noEtag << w.href;
        }
        if (!raced.isEmpty() && round + 1 < kRounds) {
            // Changed on the server meanwhile: fetch what is there now and merge again from
            // the same base; what this round did put up is found there by content.
            const Changes again = client.list(base.url);
            report.outside = again.outside;
            server = serverCards(client, base, again, skipped, hooks);
            continue;
        }
        // The ETags the server gave; a card stored without one (re-written by the server)
        // is fetched for its ETag and bytes.
        const FetchResult refetched = client.fetch(base.url, noEtag);
        QHash<QString, const ServerCard *> stored;
        for (const ServerCard &f : refetched.cards)
            stored.insert(f.href, &f);
        for (ServerCard &c : merged.state.cards) {
            const auto a = answers.constFind(c.href);
            if (a == answers.constEnd() || !a->done())
                continue;
            if (const ServerCard *f = stored.value(c.href)) {
                c.etag = f->etag;
                c.bytes = f->bytes;
            } else {
                c.etag = a->etag;
            }
        }
        QSet<QString> deleted;
        for (const Member &d : std::as_const(merged.deletes))
            deleted.insert(d.href);
        for (const WriteResult &w : std::as_const(answers)) {
            // A card to delete that is gone already is as good as deleted.
            if (!w.done() && !(w.status == 404 && deleted.contains(w.href))) {
                ++report.refused;
                revert(merged.state, base, w.href);
            }
        }
        merged.state.syncToken = token;
        merged.state.noSyncCollection = noSyncCollection;
        // Only what the server took counts as sent or deleted there.
        for (const Upload &u : std::as_const(merged.uploads))
            merged.counts.sent -= !answers.value(u.href).done();
        for (const Member &d : std::as_const(merged.deletes))
            merged.counts.deleted -=
                !answers.value(d.href).done() && answers.value(d.href).status != 404;
        merged.counts.skipped += skipped;
        report.bookChanged = merged.book != book;
        report.book = std::move(merged.book);
        report.state = std::move(merged.state);
        report.counts = merged.counts;
        return report;
    }
}

} // namespace cardsync
