/*
 * Wraps the step that does the real work in the registered hooks or interceptors, calls the
 * outermost one and checks what comes back. Both chains are built completely before the first
 * call, so an empty entry fails the operation while nothing has run yet. Writes hand the builder's
 * own mutation through the chain and reads hand the query through; as each step may return a value
 * of its own, the result's type is tested at the end, except for scans, where the target decides
 * what to take.
 */
#include "entity/hooks.h"

#include <fmt/core.h>

#include "entity/errors.h"
#include "entity/query.h"
#include "entity/scan.h"

namespace dv::entity {

Result<MutationHandler> ChainHooks(MutationHandler innermost, const Hooks& hooks) {
  MutationHandler h = std::move(innermost);
  // Going backwards puts the first hook outside: for hooks A and B, B wraps the innermost handler
  // and A wraps B, so a call passes A, B, then the handler.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (!*it) return MakeError(Prefixed("uninitialized hook (forgotten import entity/runtime?)"));
    h = (*it)(std::move(h));
  }
  return h;
}

Status CheckMutation(const Mutation& builder_mutation, const Mutation& received) {
  // Entities are compared by address, so both mutations must refer to the same descriptor object.
  if (&received.Entity() != &builder_mutation.Entity()) {
    return Errorf("unexpected mutation type {}", received.TypeName());
  }
  return {};
}

Result<Value> WithHooks(const Context& ctx, const ExecStep& exec, Mutation& m, const Hooks& hooks,
                        Value::Tag expected) {
  if (hooks.empty()) return exec(ctx);
  // Capturing by reference works because the chain is called before this function returns; a hook
  // must not keep the handler for later.
  MutationHandler innermost = [&m, &exec](const Context& c, Mutation& received) -> Result<Value> {
    DV_TRY(CheckMutation(m, received));
    // A hook may pass on a different mutation, while the step was made for `m`, so the content is
    // brought over before the step runs.
    m.CopyFrom(received);
    return exec(c);
  };
  DV_ASSIGN(MutationHandler chain, ChainHooks(std::move(innermost), hooks));
  DV_ASSIGN(Value v, chain(ctx, m));
  if (!v.Is(expected, expected == Value::Tag::kRecord ? &m.Entity() : nullptr)) {
    return Errorf("unexpected node type {} returned from {}", v.TypeName(), m.TypeName());
  }
  return v;
}

namespace {

Result<QueryHandler> ChainInterceptors(QueryHandler innermost, const Interceptors& inters) {
  QueryHandler h = std::move(innermost);
  for (auto it = inters.rbegin(); it != inters.rend(); ++it) {
    if (it->Empty()) return UninitializedInterceptor();
    // An entry that is not empty but has no intercept function is passed over and leaves the chain
    // as it was.
    if (it->intercept) h = it->intercept(std::move(h));
  }
  return h;
}

}  // namespace

Result<Value> WithInterceptors(const Context& ctx, QueryBuilder& q, QueryHandler innermost,
                               const Interceptors& inters, Value::Tag expected,
                               const std::string& expected_type) {
  DV_ASSIGN(QueryHandler h, ChainInterceptors(std::move(innermost), inters));
  DV_ASSIGN(Value v, h(ctx, q));
  // Only a list of records is tied to an entity; for other results the tag alone is checked.
  const schema::Entity* e = expected == Value::Tag::kRecords ? &q.Entity() : nullptr;
  if (!v.Is(expected, e)) {
    return Errorf("unexpected type {} returned from {}. expected type: {}", v.TypeName(),
                  q.TypeName(), expected_type);
  }
  return v;
}

Status ScanWithInterceptors(const Context& ctx, QueryBuilder& q, QueryHandler innermost,
                            const Interceptors& inters, ScanTarget& dest) {
  DV_ASSIGN(QueryHandler h, ChainInterceptors(std::move(innermost), inters));
  DV_ASSIGN(Value v, h(ctx, q));
  dest.Take(v);
  return {};
}

Error UninitializedInterceptor() {
  return MakeError(Prefixed("uninitialized interceptor (forgotten import entity/runtime?)"));
}

}  // namespace dv::entity
