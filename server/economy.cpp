#include "server/economy.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "server/json_reply.h"
#include "server/secrets.h"
#include "server/world_time.h"

namespace server {

namespace {

using nlohmann::json;

int64_t Seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The whole number a stored value holds; none for a missing value or a text.
const int32_t* StoredInt(const std::optional<StoredValue>& stored) {
  return stored ? std::get_if<int32_t>(&stored->value) : nullptr;
}

// A replayed answer's "value": the number, or null when the stored value is no number.
json IntOrNull(const int32_t* n) { return n ? json(*n) : json(); }

HttpResponse Unavailable() { return Error(503, "storage unavailable"); }

// What a transaction body decided, turned into the answer once the outcome is known.
struct Outcome {
  std::optional<HttpResponse> refusal;  // a rule said no: rolled back, this is the answer
  json answer;                          // committed: 200 with this
};

HttpResponse Finish(Store::TransactStatus status, Outcome& o) {
  if (status == Store::TransactStatus::Fault) return Unavailable();
  if (o.refusal) return *o.refusal;
  if (status != Store::TransactStatus::Committed) return Unavailable();
  return Json(200, o.answer);
}

// The match token `matchToken` of `userId`, or the refusal for one that is not theirs.
std::optional<MatchToken> FindToken(Transaction& txn, const std::string& userId, const std::string& hash,
                                    Outcome& o) {
  auto token = txn.GetMatchToken(hash);
  if (!token || token->userId != userId) {
    // Another player's token reads like none at all: nobody learns it exists.
    if (!txn.failed()) o.refusal = Error(404, "no such match token");
    return std::nullopt;
  }
  return token;
}

}  // namespace

bool IsStartingValue(PathKind kind, const DbValue& value) {
  switch (kind) {
    case PathKind::Gold: return value == DbValue(int32_t{0});
    case PathKind::Battles: return value == DbValue(int32_t{1});
    case PathKind::BattleTimestamp: return value == DbValue(std::string());
    case PathKind::PublishedVersion: break;
  }
  return false;
}

HttpResponse SpendBattle(Store& store, const std::string& userId, Clock::time_point now) {
  const std::string path = PlayerPath(userId, PathKind::Battles).text;
  const std::string token = RandomToken();
  Outcome o;
  auto status = store.Transact(userId, [&](Transaction& txn) {
    auto stored = txn.Get(path);
    const int32_t* n = StoredInt(stored);
    if (!n || *n <= 0) {
      if (!txn.failed()) o.refusal = Error(409, "no battle left to spend");
      return false;
    }
    if (!txn.Put(path, *n - 1)) return false;
    if (!txn.PutMatchToken(Sha256Hex(token), MatchToken{userId, Seconds(now), MatchToken::State::Open, 0}))
      return false;
    o.answer = {{"value", *n - 1}, {"version", stored->version + 1}, {"matchToken", token}};
    return true;
  });
  return Finish(status, o);
}

HttpResponse GiveBackBattle(Store& store, const EconomyRules& rules, const std::string& userId,
                            const std::string& matchToken, Clock::time_point now) {
  const std::string path = PlayerPath(userId, PathKind::Battles).text;
  const std::string hash = Sha256Hex(matchToken);
  Outcome o;
  auto status = store.Transact(userId, [&](Transaction& txn) {
    auto token = FindToken(txn, userId, hash, o);
    if (!token) return false;
    auto stored = txn.Get(path);
    const int32_t* n = StoredInt(stored);
    if (token->state == MatchToken::State::Returned) {
      // A repeat of a give-back whose answer was lost: done already, nothing more to do.
      o.refusal = Json(200, {{"value", IntOrNull(n)}, {"replayed", true}});
      return false;
    }
    if (token->state == MatchToken::State::Redeemed) {
      o.refusal = Error(409, "this battle's match was played: its reward is redeemed");
      return false;
    }
    if (Seconds(now) - token->issuedAt > rules.returnSeconds) {
      o.refusal = Error(409, "too late to give this battle back");
      return false;
    }
    if (!n || *n == std::numeric_limits<int32_t>::max()) {
      if (!txn.failed()) o.refusal = Error(409, "the stored battle count is not a number that can grow");
      return false;
    }
    token->state = MatchToken::State::Returned;
    if (!txn.Put(path, *n + 1) || !txn.PutMatchToken(hash, *token)) return false;
    o.answer = {{"value", *n + 1}, {"version", stored->version + 1}, {"replayed", false}};
    return true;
  });
  return Finish(status, o);
}

HttpResponse ClaimRecharge(Store& store, const EconomyRules& rules, const std::string& userId,
                           Clock::time_point now) {
  const std::string battles = PlayerPath(userId, PathKind::Battles).text;
  const std::string stamp = PlayerPath(userId, PathKind::BattleTimestamp).text;
  const std::string nowText = RoundTripTime(now);
  Outcome o;
  auto status = store.Transact(userId, [&](Transaction& txn) {
    auto last = txn.Get(stamp);
    if (txn.failed()) return false;
    const std::string* text = last ? std::get_if<std::string>(&last->value) : nullptr;
    // Never recharged (empty) opens a claim; so does a text no clock can read, which would
    // otherwise lock the player out for good. A time ahead of the server's clock counts
    // from the server's now: only time that passed here opens the next claim.
    if (text && !text->empty()) {
      if (auto at = ParseRoundTripTime(*text)) {
        int64_t passed = Seconds(now) - Seconds(*at);
        if (passed < rules.rechargeSeconds) {
          int64_t left = rules.rechargeSeconds - std::max<int64_t>(passed, 0);
          o.refusal = Json(409, {{"error", "the next recharge opens in " + std::to_string(left) + " s"},
                                 {"secondsLeft", left}});
          return false;
        }
      }
    }
    auto count = txn.Get(battles);
    if (!txn.Put(battles, rules.rechargedBattles) || !txn.Put(stamp, nowText)) return false;
    o.answer = {{"value", rules.rechargedBattles},
                {"version", (count ? count->version : 0) + 1},
                {"timestamp", nowText}};
    return true;
  });
  return Finish(status, o);
}

HttpResponse RedeemReward(Store& store, const EconomyRules& rules, const std::string& userId,
                          const std::string& matchToken, int32_t reward, Clock::time_point now) {
  const std::string path = PlayerPath(userId, PathKind::Gold).text;
  const std::string hash = Sha256Hex(matchToken);
  Outcome o;
  auto status = store.Transact(userId, [&](Transaction& txn) {
    auto token = FindToken(txn, userId, hash, o);
    if (!token) return false;
    auto stored = txn.Get(path);
    if (txn.failed()) return false;
    const int32_t* gold = StoredInt(stored);
    if (token->state == MatchToken::State::Redeemed) {
      // The same reward sent again (its first answer was lost): it counted once, and the
      // answer says so with what it added then.
      o.refusal = Json(200, {{"value", IntOrNull(gold)},
                             {"reward", token->reward},
                             {"replayed", true}});
      return false;
    }
    if (token->state == MatchToken::State::Returned) {
      o.refusal = Error(409, "this battle was given back: its match has no reward");
      return false;
    }
    if (Seconds(now) - token->issuedAt >= rules.tokenSeconds) {
      o.refusal = Error(410, "this match token has expired");
      return false;
    }
    int64_t base = gold ? *gold : 0;
    if ((stored && !gold) || base + reward > std::numeric_limits<int32_t>::max()) {
      o.refusal = Error(409, "the stored gold cannot take this reward");
      return false;
    }
    token->state = MatchToken::State::Redeemed;
    token->reward = reward;
    int32_t next = static_cast<int32_t>(base + reward);
    if (!txn.Put(path, next) || !txn.PutMatchToken(hash, *token)) return false;
    o.answer = {{"value", next},
                {"version", (stored ? stored->version : 0) + 1},
                {"reward", reward},
                {"replayed", false}};
    return true;
  });
  return Finish(status, o);
}

}  // namespace server
