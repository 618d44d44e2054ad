// SourceBook: how much handshake work each source (an IP address, or a rendezvous device) has
// had the host do lately, and all sources together. Every handshake start spends a token of its
// source's budget and one of the budget of all; a start that ends without proving anything
// spends one more of its source's; one that proves the password makes its source's budget whole.
// Budgets refill slowly and allow a small burst, so a controller that comes now and then never
// notices them, while a source that keeps starting handshakes is refused before the host does
// anything for it. Pure logic: time comes in as a parameter.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "admission/token_bucket.hpp"

namespace zanur::admission {

// Why a newcomer is refused before the host does anything for it.
enum class Refusal : std::uint8_t {
    SourceSpent,  // its source started too many handshakes lately
    AllSpent,     // the host started too many handshakes lately, and this source is not among the quietest
    NoPlace,      // every place is held by a connection that may keep it
};
std::string_view display_text(Refusal r);

// Sources remembered at most; beyond, those with the least debt are forgotten first.
inline constexpr std::size_t remembered_sources = 4096;

class SourceBook {
public:
    SourceBook(Budget per_source, Budget in_all);

    // Whole tokens the source has spent and not yet got back: 0 for a source not seen lately.
    int spent(std::string_view source, Instant now) const;
    // True when the source has no token left for a start.
    bool source_spent(std::string_view source, Instant now) const;
    // Nothing when a handshake of `source` may start now. The budget of all is shared out by
    // how quiet the source has been: the more of its own budget a source has spent, the more
    // of the budget of all must be left for it, so that sources that keep coming are refused
    // first and a source that has not come lately can take the last token. `spent_at_most`: the
    // source is weighed as having spent no more than that (a connection that waited for its turn
    // is weighed as at its arrival).
    std::optional<Refusal> may_start(std::string_view source, Instant now,
                                     std::optional<int> spent_at_most = std::nullopt) const;

    // A handshake of `source` starts: a token of the source and one of all.
    void start(std::string_view source, Instant now);
    // A start only the budget of all pays for (the source is not proven to be who it says).
    void start_unattributed(Instant now);
    // A handshake of `source` ended without proving anything: one more of its tokens.
    void penalize(std::string_view source, Instant now);
    // One token of the source: for a newcomer that keeps knocking where there is no place, for
    // one that waited for a place and left without one, or for a handshake started on the
    // source's word alone.
    void spend(std::string_view source, Instant now);
    // A handshake of `source` proved the password: the source's budget is whole again, as the
    // lockout forgets an address's failures once it succeeds.
    void proven(std::string_view source);

    std::size_t remembered() const { return sources_.size(); }
    const Budget& per_source() const { return per_source_; }

private:
    struct Bucket {
        double tokens = 0;
        Instant at{};
    };
    double tokens_of(std::string_view source, Instant now) const;
    // Adds `delta` tokens to the source's bucket (within its burst, and a debt of at most one
    // burst), forgetting it once full: a full bucket is the same as none.
    void change(std::string_view source, double delta, Instant now);
    void forget_some(Instant now);

    Budget per_source_;
    std::map<std::string, Bucket, std::less<>> sources_;
    TokenBucket all_;
};

}  // namespace zanur::admission
