/*
 * Keeps a per-thread pointer to the current scope, which record and current go through. Scope and
 * Join each save the previous pointer and put it back when they end, so they must end in reverse
 * order of their making.
 */
#include "platform/failure/failure.hpp"

namespace vd::failure {

namespace detail_failure {

thread_local Scope* current_scope = nullptr;

}  // namespace detail_failure

Scope::Scope() : outer_(detail_failure::current_scope) { detail_failure::current_scope = this; }

Scope::~Scope() {
  detail_failure::current_scope = outer_;
  if (outer_) outer_->note(worst());
}

void Scope::note(Kind kind) {
  Kind seen = worst_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so if another thread stores failed while this one notes busy,
  // the loop ends and failed stays.
  while (graver(seen, kind) != seen && !worst_.compare_exchange_weak(seen, kind, std::memory_order_relaxed)) {
  }
}

void record(Kind kind) {
  if (kind != Kind::none && detail_failure::current_scope) detail_failure::current_scope->note(kind);
}

Kind current() { return detail_failure::current_scope ? detail_failure::current_scope->worst() : Kind::none; }

Scope* currentScope() { return detail_failure::current_scope; }

Join::Join(Scope* scope) : previous_(detail_failure::current_scope) { detail_failure::current_scope = scope; }

Join::~Join() { detail_failure::current_scope = previous_; }

}  // namespace vd::failure
