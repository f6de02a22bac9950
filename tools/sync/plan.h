#pragma once

// The three-way merge of one run: from the records here, the state of the last run, the
// server's listing and the cards fetched, the list of what to do on either side. Nothing here
// reads or writes the file, prints or sends: the runner (run.cpp) applies the actions in order.

#include "tools/formats/record.h"
#include "tools/sync/server.h"
#include "tools/sync/state.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tool::sync {

struct PlanInput {
    std::map<std::int64_t, Record> local; // every record but key 1
    std::map<std::int64_t, StateRow> state;
    Listing listing;
    std::map<std::string, std::string> groups;    // group cards left alone: normal href → ETag
    std::map<std::int64_t, std::string> imported; // the UID of the card a record was imported from
    std::string prefer;                           // "", "local" or "server"
    std::string bookUrl;
    std::string bookId; // the phone book's own part of the UIDs of the cards it makes
};

// The href and UID of the card made for record `key`.
std::string ownUid(const std::string &bookId, std::int64_t key);
std::string ownHref(const PlanInput &in, std::int64_t key);

// What the merge needs fetched: cards changed there, cards new there and our own cards of
// records whose sending was cut short. `known`: the normal hrefs of the cards the state, our
// own records and the group cards account for; `groupsGone`: group cards no longer listed.
struct Fetching {
    std::vector<std::string> wanted;
    std::set<std::string> known;
    std::vector<std::string> groupsGone;
};
Fetching toFetch(const PlanInput &in);

struct Action {
    enum class Kind {
        Unreadable,  // `message`: a card that cannot be read (the run fails, the rest go on)
        NotFetched,  // `href`: listed, but not in the fetch's answer
        NoteState,   // `row` is the state of `key` from now on; nothing else changes
        DropState,   // `key` is no longer synced
        Pull,        // the card `remote` (with texts `texts`) into `key` (0: a new record)
        KeepBoth,    // a conflict: `remote` into `key`, `local` kept as a new record and sent
        DeleteHere,  // record `key` (`local`) deleted here
        Push,        // `card` sent to `href` for record `key`
        DeleteThere, // the card at `href` (`etag` as last seen) deleted on the server
        NoteGroup,   // the group card at `href` noted with its ETag (`etag`)
        Matched,     // first sync: record `key` and the card `remote` are the same person
        NotMatched,  // `message`: records that would pair with one card, left unpaired
    };
    Kind kind = Kind::NoteState;
    std::int64_t key = 0;
    Record local;  // the record here (Push, KeepBoth, DeleteHere, Matched)
    Record texts;  // the texts of `remote` (Pull, KeepBoth, Matched)
    Remote remote; // the card fetched (Pull, KeepBoth, Matched)
    StateRow row;  // NoteState, Matched
    std::string href, etag, uid, card;
    // The card's ETag as last seen; none for a new card (If-None-Match: *), and an empty one
    // when the server never told it (sent without a condition).
    std::optional<std::string> ifMatch;
    std::string line; // what the change is called in the output ("pushed", "conflict"…)
    std::string more; // said after the record's name
    std::string message;
};

// Why a run stops before deleting, on one side or the other, most of what was synced.
struct MassDeletion {
    bool here = false; // else on the server
    std::size_t deleting = 0;
    std::size_t synced = 0;
    bool listedEmpty = false; // the server's book lists no card of a person at all
};

struct Plan {
    std::vector<Action> actions;
    std::optional<MassDeletion> massDeletion; // set when the run would delete too much
};

// The merge; `fetched` by normal href.
Plan makePlan(const PlanInput &in, const Fetching &fetching,
              const std::map<std::string, Remote> &fetched);

// The guard's rule: every record that was synced, or more than half of them and more than 10.
bool isMassDeletion(std::size_t deleting, std::size_t synced);

} // namespace tool::sync
