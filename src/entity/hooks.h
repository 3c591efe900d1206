// The runners of the two chains: every write passes its entity's hooks before it reaches the
// database, every read its interceptors. The first registered hook (or interceptor) is the
// outermost step: entered first, it sees the result last. Chains are built anew for each
// operation from the list the builder took when it was made.
#pragma once

#include <functional>
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "entity/config.h"
#include "entity/mutation.h"
#include "entity/value.h"

namespace dv::entity {

using ExecStep = std::function<Result<Value>(const Context&)>;

// Runs a builder's execute step inside its hooks. Without hooks the step runs directly.
// Otherwise the innermost handler accepts only a mutation of the builder's entity ("unexpected
// mutation type %T"), takes over its content and runs the step; an empty hook stops the chain
// before anything runs ("entity: uninitialized hook (forgotten import entity/runtime?)"); a
// result that is not `expected` (a record of the entity, or a count) fails with "unexpected
// node type %T returned from %T".
Result<Value> WithHooks(const Context& ctx, const ExecStep& exec, Mutation& m, const Hooks& hooks,
                        Value::Tag expected);

// Wraps `innermost` in hooks, from the last to the first; fails on an empty hook.
Result<MutationHandler> ChainHooks(MutationHandler innermost, const Hooks& hooks);

// The innermost handler's check: a mutation of the entity, or "unexpected mutation type %T".
Status CheckMutation(const Mutation& builder_mutation, const Mutation& received);

// Wraps a read's innermost handler in the interceptors and calls it with the query. A result
// that is not of the expected tag fails with "unexpected type %T returned from %T. expected
// type: %T" (returned, query, expected).
Result<Value> WithInterceptors(const Context& ctx, QueryBuilder& q, QueryHandler innermost,
                               const Interceptors& inters, Value::Tag expected,
                               const std::string& expected_type);

class ScanTarget;

// Runs a select or group-by scan inside the interceptors: the innermost handler scans into
// `dest` and returns its list; a list of the same kind that the chain returns instead is
// taken over into `dest`, any other value is ignored.
Status ScanWithInterceptors(const Context& ctx, QueryBuilder& q, QueryHandler innermost,
                            const Interceptors& inters, ScanTarget& dest);

// The message of an empty interceptor entry.
Error UninitializedInterceptor();

}  // namespace dv::entity
