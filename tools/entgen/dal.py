"""The typed shells of the data-access layer, one set per entity, over the generic runtime of
src/entity: the predicates and ordering terms (entity/<package>/where.h), the per-entity client
(entity/<package>_client.h), the mutation view, create, update, delete and query builders
(entity/<package>_ops.h); then the entity client and transaction with their 42 per-entity
clients (entity/client.h, client.cpp) and the record types through which the runtime reaches
the records' members (entity/record_types.cpp).

Everything per entity is one-line forwarding written inline in its headers: setters, getters
and predicates name the field and its type, the runtime (compiled once) does the work. A caller
compiles only the entities it includes and only the operations it calls; the entity client
holds the 42 per-entity clients through light headers that name the builders without defining
them.
"""

from cpp import GENERATED, JSON_MEMBER, enum_type, header_path
from model import camel

def ops_header_path(ent):
    return f"entity/{ent.package}_ops.h"


def where_header_path(ent):
    return f"entity/{ent.package}/where.h"


def value_type(ent, f):
    """The C++ type of a field's values, as seen from namespace dv::entity."""
    if f.kind in ("string", "text"):
        return "std::string"
    if f.kind == "enum":
        return f"{ent.package}::{enum_type(f)}"
    if f.kind == "json":
        return JSON_MEMBER[f.json]
    return {"int": "std::int64_t", "int64": "std::int64_t", "float64": "double", "bool": "bool",
            "time": "schema::Time"}[f.kind]


def field_value(f, v="v"):
    """The FieldValue made from a typed value `v`."""
    if f.kind in ("string", "text"):
        return f"FieldValue::String(std::move({v}))"
    if f.kind == "enum":
        return f"FieldValue::Enum({v})"
    if f.kind == "json":
        factory = {"strings": "Strings", "OrgName": "OrgNames", "AvvOmstr": "AvvOmstrs",
                   "SNIKod": "SNIKoder", "map": "Map"}[f.json]
        return f"FieldValue::{factory}(std::move({v}))"
    return {"int": "FieldValue::Int", "int64": "FieldValue::Int64", "float64": "FieldValue::Float64",
            "bool": "FieldValue::Bool", "time": "FieldValue::Time"}[f.kind] + f"({v})"


def arg(f, v="v"):
    if f.kind in ("string", "text"):
        return f"sql::Arg::Text(std::move({v}))"
    if f.kind == "enum":
        return f"sql::Arg::Text({v}.String())"
    return {"int": "sql::Arg::Int", "int64": "sql::Arg::Int", "float64": "sql::Arg::Float",
            "bool": "sql::Arg::Bool", "time": "sql::Arg::Time"}[f.kind] + f"({v})"


def args(f, v="vs"):
    if f.kind in ("string", "text"):
        return f"TextArgs({v})"
    if f.kind == "enum":
        return f"EnumArgs({v})"
    return {"int": "IntArgs", "int64": "IntArgs", "float64": "FloatArgs",
            "time": "TimeArgs"}[f.kind] + f"({v})"


def member_decl_type(ent, f):
    """The record member's type as the runtime expects it (nillable fields are optionals)."""
    t = value_type(ent, f)
    if f.kind == "json":
        return t
    if f.nillable:
        return f"std::optional<{t}>"
    return t


def numeric(f):
    return f.kind in ("int", "int64", "float64")


def json_list(f):
    return f.kind == "json" and f.json != "map"


def singular(name):
    return name[:-1] if name.endswith("s") else name


# ---------------------------------------------------------------------------------------------
# Predicates and ordering terms


def predicates(ent, f):
    """(name, parameter, body expression) of every predicate of a field."""
    m, col = f.member, f"kField{f.member}"
    t = value_type(ent, f)
    out = []
    if f.kind == "json":
        pass
    else:
        eq = (f"{m}EQ", f"{t} v", f"FieldEQ({col}, {arg(f)})")
        if f.kind != "enum":
            out.append((m, f"{t} v", eq[2]))
        out.append(eq)
        out.append((f"{m}NEQ", f"{t} v", f"FieldNEQ({col}, {arg(f)})"))
        if f.kind != "bool":
            out.append((f"{m}In", f"const std::vector<{t}>& vs", f"FieldIn({col}, {args(f)})"))
            out.append((f"{m}NotIn", f"const std::vector<{t}>& vs",
                        f"FieldNotIn({col}, {args(f)})"))
        if f.kind not in ("bool", "enum"):
            for op in ("GT", "GTE", "LT", "LTE"):
                out.append((f"{m}{op}", f"{t} v", f"Field{op}({col}, {arg(f)})"))
        if f.kind in ("string", "text"):
            for op in ("Contains", "HasPrefix", "HasSuffix", "EqualFold", "ContainsFold"):
                out.append((f"{m}{op}", "const std::string& v", f"Field{op}({col}, v)"))
    if f.optional:
        out.append((f"{m}IsNil", "", f"FieldIsNil({col})"))
        out.append((f"{m}NotNil", "", f"FieldNotNil({col})"))
    return out


def id_predicates():
    out = [("ID", "std::int64_t v", "FieldEQ(kFieldID, sql::Arg::Int(v))"),
           ("IDEQ", "std::int64_t v", "FieldEQ(kFieldID, sql::Arg::Int(v))"),
           ("IDNEQ", "std::int64_t v", "FieldNEQ(kFieldID, sql::Arg::Int(v))"),
           ("IDIn", "const std::vector<std::int64_t>& vs", "FieldIn(kFieldID, IntArgs(vs))"),
           ("IDNotIn", "const std::vector<std::int64_t>& vs", "FieldNotIn(kFieldID, IntArgs(vs))")]
    for op in ("GT", "GTE", "LT", "LTE"):
        out.append((f"ID{op}", "std::int64_t v", f"Field{op}(kFieldID, sql::Arg::Int(v))"))
    return out


def all_predicates(ent):
    out = id_predicates()
    for f in ent.fields:
        out += predicates(ent, f)
    return out


def orderable(ent):
    return [("ID", "kFieldID")] + [(f.member, f"kField{f.member}") for f in ent.fields
                                  if f.kind != "json"]


ORDER_PARAMS = ("sql::OrderTermOption a = sql::OrderTermOption::kNone, "
                "sql::OrderTermOption b = sql::OrderTermOption::kNone")


def where_header(ent):
    pkg = ent.package
    o = [f"// Conditions on the rows of {ent.name} and the terms that order them.",
         "// " + GENERATED.format(ent.decl_file),
         "#pragma once", "", "#include <cstdint>", "#include <string>", "#include <utility>",
         "#include <vector>", "",
         f'#include "{header_path(ent)}"', '#include "entity/predicate.h"',
         '#include "entity/sql/driver.h"', "",
         f"namespace dv::entity::{pkg} {{", "",
         f"using Predicate = entity::PredicateOf<schema::EntityId::k{ent.name}>;",
         f"using OrderOption = entity::OrderOf<schema::EntityId::k{ent.name}>;", ""]
    for name, p, body in all_predicates(ent):
        o.append(f"inline Predicate {name}({p}) {{ return {{{body}}}; }}")
    o += ["", "// All of the conditions, any of them, the opposite of one.",
          "inline Predicate And(std::vector<Predicate> ps) {",
          "  std::vector<entity::Predicate> fns;",
          "  for (auto& p : ps) fns.push_back(std::move(p.fn));",
          "  return {AndPredicates(std::move(fns))};",
          "}",
          "inline Predicate Or(std::vector<Predicate> ps) {",
          "  std::vector<entity::Predicate> fns;",
          "  for (auto& p : ps) fns.push_back(std::move(p.fn));",
          "  return {OrPredicates(std::move(fns))};",
          "}",
          "inline Predicate Not(Predicate p) { return {NotPredicate(std::move(p.fn))}; }", "",
          "// Ordering terms: ascending unless sql::OrderDesc(); sql::OrderNullsFirst() or",
          "// sql::OrderNullsLast() place the NULLs."]
    for m, col in orderable(ent):
        o.append(f"inline OrderOption By{m}({ORDER_PARAMS}) {{ return {{OrderByField({col}, a, b)}}; }}")
    o += ["", f"}}  // namespace dv::entity::{pkg}", ""]
    return "\n".join(o)


# ---------------------------------------------------------------------------------------------
# The builders


def mutation_methods(ent):
    """The typed view's methods, each a (signature, body) pair."""
    out = []
    for i, f in enumerate(ent.fields):
        t, m = value_type(ent, f), f.member
        old = f"std::optional<{t}>" if f.nillable else t
        out.append((f"void Set{m}({t} v)", f"m_->Set({i}, {field_value(f)});"))
        out.append((f"std::optional<{t}> {m}() const", f"return FromField<{t}>(m_->Get({i}));"))
        out.append((f"Result<{old}> Old{m}(const Context& ctx)",
                    f"return OldValue<{old}>(*m_, ctx, {i}, \"Old{m}\");"))
        out.append((f"void Reset{m}()", f"m_->Reset({i});"))
        if numeric(f):
            out.append((f"void Add{m}({t} v)", f"m_->Add({i}, {field_value(f)});"))
            out.append((f"std::optional<{t}> Added{m}() const",
                        f"return FromField<{t}>(m_->Added({i}));"))
        if f.optional:
            out.append((f"void Clear{m}()", f"m_->Clear({i});"))
            out.append((f"bool {m}Cleared() const", f"return m_->Cleared({i});"))
        if json_list(f):
            out.append((f"void Append{m}({t} v)", f"m_->Append({i}, {field_value(f)});"))
            out.append((f"std::optional<{t}> Appended{m}() const",
                        f"return FromField<{t}>(m_->Appended({i}));"))
    for k, e in enumerate(ent.edges):
        E = camel(e.name)
        if e.unique:
            out.append((f"void Set{E}ID(std::int64_t id)", f"m_->SetEdgeID({k}, id);"))
            out.append((f"std::optional<std::int64_t> {E}ID() const", f"return m_->EdgeID({k});"))
        else:
            S = camel(singular(e.name))
            out.append((f"void Add{S}IDs(const std::vector<std::int64_t>& ids)",
                        f"m_->AddEdgeIDs({k}, ids);"))
            out.append((f"void Remove{S}IDs(const std::vector<std::int64_t>& ids)",
                        f"m_->RemoveEdgeIDs({k}, ids);"))
            out.append((f"std::vector<std::int64_t> Removed{E}IDs() const",
                        f"return m_->RemovedEdgeIDs({k});"))
        out.append((f"std::vector<std::int64_t> {E}IDs() const", f"return m_->EdgeIDs({k});"))
        out.append((f"void Clear{E}()", f"m_->ClearEdgeAt({k});"))
        out.append((f"bool {E}Cleared() const", f"return m_->EdgeClearedAt({k});"))
        out.append((f"void Reset{E}()", f"m_->ResetEdgeAt({k});"))
    return out


def edge_setters(ent, update):
    out = []
    for k, e in enumerate(ent.edges):
        E = camel(e.name)
        if e.unique:
            out.append((f"Set{E}ID(std::int64_t id)", f"Mut().SetEdgeID({k}, id);"))
            out.append((f"SetNillable{E}ID(std::optional<std::int64_t> id)",
                        f"if (id) Mut().SetEdgeID({k}, *id);"))
            out.append((f"Set{E}(const {e.target}& r)", f"Mut().SetEdgeID({k}, r.id);"))
        else:
            S = camel(singular(e.name))
            out.append((f"Add{S}IDs(const std::vector<std::int64_t>& ids)",
                        f"Mut().AddEdgeIDs({k}, ids);"))
            out.append((f"Add{E}(const std::vector<{e.target}>& rs)",
                        f"for (const auto& r : rs) Mut().AddEdgeIDs({k}, {{r.id}});"))
            if update:
                out.append((f"Remove{S}IDs(const std::vector<std::int64_t>& ids)",
                            f"Mut().RemoveEdgeIDs({k}, ids);"))
                out.append((f"Remove{E}(const std::vector<{e.target}>& rs)",
                            f"for (const auto& r : rs) Mut().RemoveEdgeIDs({k}, {{r.id}});"))
        if update:
            out.append((f"Clear{E}()", f"Mut().ClearEdgeAt({k});"))
    return out


def create_setters(ent):
    """(signature without return type, body) pairs of the create builder's setters."""
    out = []
    for i, f in enumerate(ent.fields):
        t, m = value_type(ent, f), f.member
        out.append((f"Set{m}({t} v)", f"Mut().Set({i}, {field_value(f)});"))
        if (f.optional or f.default is not None or f.default_now) and f.kind != "json":
            out.append((f"SetNillable{m}(std::optional<{t}> v)",
                        f"if (v) Set{m}(std::move(*v));"))
    return out + edge_setters(ent, update=False)


def update_setters(ent):
    out = []
    for i, f in enumerate(ent.fields):
        if f.immutable:
            continue
        t, m = value_type(ent, f), f.member
        # A numeric setter withdraws an earlier addition and clearing of the field.
        reset = f"Mut().Reset({i}); " if numeric(f) else ""
        out.append((f"Set{m}({t} v)", f"{reset}Mut().Set({i}, {field_value(f)});"))
        if f.kind != "json" and not f.update_default_now:
            out.append((f"SetNillable{m}(std::optional<{t}> v)",
                        f"if (v) Set{m}(std::move(*v));"))
        if numeric(f):
            out.append((f"Add{m}({t} v)", f"Mut().Add({i}, {field_value(f)});"))
        if f.optional:
            out.append((f"Clear{m}()", f"Mut().Clear({i});"))
        if json_list(f):
            out.append((f"Append{m}({t} v)", f"Mut().Append({i}, {field_value(f)});"))
    return out + edge_setters(ent, update=True)


def client_header(ent):
    n = ent.name
    o = [f"// The per-entity client of {n}: the factory of its builders, defined where",
         f"// {ops_header_path(ent)} is included.",
         "// " + GENERATED.format(ent.decl_file),
         "#pragma once", "",
         f'#include "{header_path(ent)}"', '#include "entity/client_ops.h"', "",
         "namespace dv::entity {", "",
         f"class {n}Create;", f"class {n}CreateBulk;", f"class {n}Update;", f"class {n}UpdateOne;",
         f"class {n}Delete;", f"class {n}DeleteOne;", f"class {n}Query;", "",
         f"class {n}Client",
         f"    : public EntityClientOps<{n}, {n}Create, {n}CreateBulk, {n}Update, {n}UpdateOne,",
         f"                             {n}Delete, {n}DeleteOne, {n}Query> {{", " public:",
         f"  explicit {n}Client(ConfigPtr config)",
         f"      : EntityClientOps(std::move(config), RecordTypeOf(schema::EntityId::k{n})) {{}}"]
    if ent.edges:
        o.append("")
        o.append("  // The neighbours of a record along each edge.")
        for e in ent.edges:
            o.append(f"  {e.target}Query Query{camel(e.name)}(const {n}& r) const;")
    o += ["};", "", "}  // namespace dv::entity", ""]
    return "\n".join(o)


def ops_header(ent, by_name):
    n, pkg = ent.name, ent.package
    targets = sorted({e.target for e in ent.edges} - {n})
    P = f"PredicateOf<schema::EntityId::k{n}>"
    O = f"OrderOf<schema::EntityId::k{n}>"
    o = [f"// The typed operations on {n}: its mutation view, create, update, delete and query",
         "// builders, over the generic runtime of the data-access layer.",
         "// " + GENERATED.format(ent.decl_file),
         "#pragma once", "", "#include <cstdint>", "#include <optional>", "#include <string>",
         "#include <utility>", "#include <vector>", "",
         f'#include "{header_path(ent)}"', f'#include "entity/{ent.package}_client.h"',
         f'#include "{where_header_path(ent)}"']
    o += [f'#include "{header_path(by_name[t])}"' for t in targets]
    o += ['#include "entity/shells.h"', "", "namespace dv::entity {", "",
          f"// The typed view of a mutation of {n}; the generic operations are reached with ->.",
          f"class {n}Mutation : public MutationView {{", " public:",
          "  using MutationView::MutationView;"]
    for sig, body in mutation_methods(ent):
        o.append(f"  {sig} {{ {body} }}")
    o += ["};", "",
          f"class {n}Create : public CreateOps<{n}, {n}Mutation, {n}Create> {{", " public:",
          "  using CreateOps::CreateOps;"]
    for sig, body in create_setters(ent):
        o.append(f"  {n}Create& {sig} {{ {body} return *this; }}")
    o += ["};", "",
          f"class {n}CreateBulk : public CreateBulkOps<{n}, {n}Create> {{", " public:",
          "  using CreateBulkOps::CreateBulkOps;", "};", "",
          "// The setters of both update builders.",
          "template <class Self>", f"class {n}UpdateSetters {{", " public:"]
    for sig, body in update_setters(ent):
        o.append(f"  Self& {sig} {{ {body} return Derived(); }}")
    o += [" private:",
          "  Mutation& Mut() { return static_cast<Self*>(this)->GenericMutation(); }",
          "  Self& Derived() { return static_cast<Self&>(*this); }", "};", "",
          f"class {n}Update : public UpdateOps<{n}Mutation, {P}, {n}Update>,",
          f"                  public {n}UpdateSetters<{n}Update> {{", " public:",
          "  using UpdateOps::UpdateOps;", "};", "",
          f"class {n}UpdateOne : public UpdateOneOps<{n}, {n}Mutation, {P}, {n}UpdateOne>,",
          f"                     public {n}UpdateSetters<{n}UpdateOne> {{", " public:",
          "  using UpdateOneOps::UpdateOneOps;", "};", "",
          f"class {n}Delete : public DeleteOps<{P}, {n}Delete> {{", " public:",
          "  using DeleteOps::DeleteOps;", "};", "",
          f"class {n}DeleteOne : public DeleteOneOps<{P}, {n}DeleteOne> {{", " public:",
          "  using DeleteOneOps::DeleteOneOps;", "};", "",
          f"class {n}Select;", ""]
    query_bases = f"QueryOps<{n}, {P}, {O}, {n}Query, {n}Select, {n}GroupBy>"
    select_bases = f"SelectOps<{n}, {P}, {O}, {n}Select, {n}GroupBy>"
    if ent.edges:
        o += [f"// The edges of the query and of its select builder: eager loads and traversals.",
              "template <class Self>", f"class {n}QueryEdges {{", " public:"]
        for e in ent.edges:
            E = camel(e.name)
            o += [f"  // Loads the {e.name} of every record; each function is given the query that",
                  "  // reads them, to refine it.",
                  f"  template <class... F>", f"  Self& With{E}(F&&... fns);",
                  f"  // A query of the {e.name} of this query's rows.",
                  f"  {e.target}Query Query{E}();"]
        o += ["};", ""]
        query_bases += f",\n    public {n}QueryEdges<{n}Query>"
        select_bases += f",\n    public {n}QueryEdges<{n}Select>"
    o += [f"// The groups of a query's fields, with aggregates over each.",
          f"class {n}GroupBy : public GroupByOps<{n}, {n}GroupBy> {{", " public:",
          "  using GroupByOps::GroupByOps;", "};", "",
          f"class {n}Query : public {query_bases} {{", " public:",
          "  using QueryOps::QueryOps;", "};", "",
          "// The query with fields selected and aggregates; it acts on the same query.",
          f"class {n}Select : public {select_bases} {{", " public:",
          "  using SelectOps::SelectOps;", "};", "",
          "}  // namespace dv::entity", ""]
    # The other ends of the edges, then what needs both ends complete.
    o += [f'#include "{ops_header_path(by_name[t])}"' for t in targets]
    if targets:
        o.append("")
    o += ["namespace dv::entity {", ""]
    for k, e in enumerate(ent.edges):
        E, T = camel(e.name), f"{e.target}Query"
        o += ["template <class Self>", "template <class... F>",
              f"Self& {n}QueryEdges<Self>::With{E}(F&&... fns) {{",
              f"  return static_cast<Self&>(*this).template WithEdge<{T}>({k}, std::forward<F>(fns)...);",
              "}", "template <class Self>",
              f"{T} {n}QueryEdges<Self>::Query{E}() {{",
              f"  return {T}(QueryBuilder::Traverse(static_cast<Self&>(*this).Shared(), {k}));",
              "}",
              f"inline {T} {n}Client::Query{E}(const {n}& r) const {{",
              f"  return {T}(QueryBuilder::Neighbors(GenericClient().Config(), GenericClient().Type(), &r, {k}));",
              "}",
              f"inline {T} {n}::Query{E}() const {{",
              f"  return {n}Client(ConfigOrDefault(config)).Query{E}(*this);", "}"]
    o += [f"inline {n}UpdateOne {n}::Update() const {{",
          f"  return {n}Client(ConfigOrDefault(config)).UpdateOne(*this);", "}", "",
          "}  // namespace dv::entity", ""]
    return "\n".join(o)


# ---------------------------------------------------------------------------------------------
# The entity client, the transaction and the record types


def entity_client_header(entities):
    o = ["// The entity client: the entry point of the data-access layer, with one per-entity client",
         "// per entity; and the transaction, with the same per-entity clients bound to it.",
         "// " + GENERATED.format("*.toml"),
         "#pragma once", "", "#include <utility>", "#include <vector>", "",
         '#include "entity/client_base.h"', '#include "entity/tx.h"']
    o += [f'#include "entity/{e.package}_client.h"' for e in entities]
    o += ["", "namespace dv::entity {", "",
          "class Client : public ClientBase {", " public:",
          "  explicit Client(ConfigPtr config);", ""]
    o += [f"  entity::{e.name}Client {e.label};" for e in entities]
    o += ["",
          "  // A client that reports every statement through the log function (the same client",
          "  // when its debug switch is on).",
          "  Client Debug() const;",
          "  // Starts a transaction: its per-entity clients run in it.",
          "  Result<entity::Tx> Tx(const Context& ctx) const;",
          "  Result<entity::Tx> BeginTx(const Context& ctx, const sql::TxOptions& opts) const;",
          "};", "",
          "class Tx : public TxBase {", " public:",
          "  Tx(ConfigPtr config, std::shared_ptr<TxDriver> drv, Context ctx, bool owner);", ""]
    o += [f"  entity::{e.name}Client {e.label};" for e in entities]
    o += ["};", "",
          "// A client over a configuration with the defaults and the options, applied in order.",
          "template <class... O>",
          "Client NewClient(O&&... options) {",
          "  return Client(NewConfig(std::vector<Option>{Option(std::forward<O>(options))...}));",
          "}", "", "}  // namespace dv::entity", ""]
    return "\n".join(o)


def client_source(entities):
    inits = ",\n".join(f"      {e.label}(config_)" for e in entities)
    o = ["// " + GENERATED.format("*.toml"),
         '#include "entity/client.h"', "", "namespace dv::entity {", "",
         "Client::Client(ConfigPtr config)", "    : ClientBase(std::move(config)),",
         inits + " {}", "",
         "Client Client::Debug() const { return Client(DebugConfig()); }", "",
         "Result<entity::Tx> Client::Tx(const Context& ctx) const {",
         "  DV_ASSIGN(auto started, StartTx(ctx, nullptr));",
         "  return entity::Tx(std::move(started.first), std::move(started.second), ctx, true);",
         "}", "",
         "Result<entity::Tx> Client::BeginTx(const Context& ctx, const sql::TxOptions& opts) const {",
         "  DV_ASSIGN(auto started, StartTx(ctx, &opts));",
         "  return entity::Tx(std::move(started.first), std::move(started.second), ctx, true);",
         "}", "",
         "Tx::Tx(ConfigPtr config, std::shared_ptr<TxDriver> drv, Context ctx, bool owner)",
         "    : TxBase(std::move(config), std::move(drv), std::move(ctx), owner),",
         inits + " {}", "",
         "}  // namespace dv::entity", ""]
    return "\n".join(o)


def edge_switch(e, signature, case, tail):
    """A function over the edges of an entity's record: one case per edge, then `tail`."""
    o = [f"{signature} {{", f"  auto& x = static_cast<{e.name}*>(r)->edges;", "  switch (k) {"]
    o += [f"    case {k}: {case(edge, edge.var)}" for k, edge in enumerate(e.edges)]
    return o + ["  }", f"  {tail}" if tail else "", "}"]


def record_edge_functions(e):
    """The functions through which the runtime reaches the neighbours of an entity's records."""
    n, pkg = e.name, e.package

    def add(edge, m):
        if edge.unique:
            return f"x.{m} = std::static_pointer_cast<{edge.target}>(v); break;"
        # A list edge is one-to-many: each neighbour reaches one record, so it is moved.
        return f"x.{m}.push_back(std::move(*static_cast<{edge.target}*>(v.get()))); break;"

    o = [f"bool* {n}Loaded(void* r) {{ return static_cast<{n}*>(r)->edges.loaded_types.data(); }}"]
    o += edge_switch(e, f"std::size_t {n}EdgeSize(void* r, std::size_t k)",
                     lambda edge, m: f"return x.{m} ? 1 : 0;" if edge.unique
                     else f"return x.{m}.size();", "return 0;")
    o += edge_switch(e, f"void* {n}EdgeAt(void* r, std::size_t k, [[maybe_unused]] std::size_t i)",
                     lambda edge, m: f"return x.{m}.get();" if edge.unique
                     else f"return &x.{m}[i];", "return nullptr;")
    o += edge_switch(e, f"void {n}EdgeAdd(void* r, std::size_t k, const std::shared_ptr<void>& v)",
                     add, "")
    return [line for line in o if line != ""]


def record_types_source(entities):
    o = ["// The record types of the entities: how the runtime reaches each record's members.",
         "// " + GENERATED.format("*.toml"),
         '#include "entity/record.h"', "", "#include <array>", "#include <type_traits>", "",
         '#include "entity/errors.h"', '#include "entity/tx.h"']
    o += [f'#include "{header_path(e)}"' for e in entities]
    o += ["", "namespace dv::entity {", "namespace {", ""]
    for e in entities:
        o.append(f"// The members of {e.name}, of the types that FieldRefOf reads them as.")
        for f in e.fields:
            o.append(f"static_assert(std::is_same_v<decltype({e.name}::{f.var}), "
                     f"{member_decl_type(e, f)}>);")
        o.append(f"void* {e.name}Field(void* r, std::size_t i) {{")
        o.append(f"  auto* x = static_cast<{e.name}*>(r);")
        o.append("  switch (i) {")
        for i, f in enumerate(e.fields):
            ref = f"&x->{f.var}"
            if f.kind == "enum":
                ref = f"static_cast<schema::EnumValue*>({ref})"
            o.append(f"    case {i}: return {ref};")
        o.append("  }")
        o.append("  return nullptr;")
        o.append("}")
        held = e.held_edges()
        o.append(f"std::optional<std::int64_t>* {e.name}ForeignKey([[maybe_unused]] void* r, "
                 "[[maybe_unused]] std::size_t i) {")
        if held:
            o.append(f"  auto* x = static_cast<{e.name}*>(r);")
            o.append("  switch (i) {")
            for k, edge in enumerate(held):
                o.append(f"    case {k}: return &x->{edge.column};")
            o.append("  }")
        o.append("  return nullptr;")
        o.append("}")
        if e.edges:
            o += record_edge_functions(e)
        o.append("")
    o += ["struct EdgeAccess {",
          "  bool* (*loaded)(void*) = nullptr;",
          "  std::size_t (*size)(void*, std::size_t) = nullptr;",
          "  void* (*at)(void*, std::size_t, std::size_t) = nullptr;",
          "  void (*add)(void*, std::size_t, const std::shared_ptr<void>&) = nullptr;",
          "};", "",
          "template <class T>",
          "constexpr RecordType MakeRecordType(const schema::Entity& e, void* (*field)(void*, "
          "std::size_t),",
          "                                 std::optional<std::int64_t>* (*fk)(void*, std::size_t),",
          "                                 EdgeAccess edges = {}) {",
          "  using Ops = RecordOps<T>;",
          "  return RecordType{&e,          &Ops::Make,   &Ops::Copy,          &Ops::Id,",
          "                    field,       fk,           &Ops::Config,        &Ops::SelectValues,",
          "                    edges.loaded, edges.size, edges.at, edges.add};",
          "}", "",
          f"const std::array<RecordType, {len(entities)}> kRecordTypes{{{{"]
    for e in entities:
        pkg = e.package
        edges = (f", EdgeAccess{{&{e.name}Loaded, &{e.name}EdgeSize, &{e.name}EdgeAt, &{e.name}EdgeAdd}}"
                 if e.edges else "")
        o.append(f"    MakeRecordType<{e.name}>({pkg}::kDescriptor, &{e.name}Field, &{e.name}ForeignKey{edges}),")
    o.append("}};")
    o += ["", "}  // namespace", "",
          "const RecordType& RecordTypeOf(schema::EntityId id) {",
          "  return kRecordTypes[static_cast<std::size_t>(id)];",
          "}", ""]
    for e in entities:
        n = e.name
        t = f"RecordTypeOf(schema::EntityId::k{n})"
        o += [f"{n}::{n}() = default;", f"{n}::{n}(const {n}&) = default;",
              f"{n}::{n}({n}&&) noexcept = default;",
              f"{n}& {n}::operator=(const {n}&) = default;",
              f"{n}& {n}::operator=({n}&&) noexcept = default;", f"{n}::~{n}() = default;"]
        o += [f"std::string {n}::String() const {{",
              f"  return RecordString({t}, const_cast<{n}*>(this));",
              "}",
              f"std::string {n}::JSON() const {{ return RecordJSON({t}, this); }}",
              f"Result<SelectedValue> {n}::Value(std::string_view column) const {{",
              "  return SelectedColumn(select_values, column);",
              "}",
              f"{n}& {n}::Unwrap() {{",
              f'  UnwrapConfig(config, "{n}");',
              "  return *this;",
              "}"]
        for k, edge in enumerate(e.edges):
            m = camel(edge.name)
            target = by_name_label(entities, edge.target)
            if edge.unique:
                o += [f"Result<std::shared_ptr<{edge.target}>> {n}Edges::{m}OrErr() const {{",
                      f"  if ({edge.var}) return {edge.var};",
                      f'  return EdgeError(loaded_types[{k}], "{target}", "{edge.name}");',
                      "}"]
            else:
                o += [f"Result<std::vector<{edge.target}>> {n}Edges::{m}OrErr() const {{",
                      f"  if (loaded_types[{k}]) return {edge.var};",
                      f'  return NotLoadedError("{edge.name}");',
                      "}"]
    o += ["", "}  // namespace dv::entity", ""]
    return "\n".join(o)


def by_name_label(entities, name):
    return next(e.label for e in entities if e.name == name)


def render(entities):
    by_name = {e.name: e for e in entities}
    out = {
        "entity/client.h": entity_client_header(entities),
        "entity/client.cpp": client_source(entities),
        "entity/record_types.cpp": record_types_source(entities),
    }
    for ent in entities:
        out[where_header_path(ent)] = where_header(ent)
        out[f"entity/{ent.package}_client.h"] = client_header(ent)
        out[ops_header_path(ent)] = ops_header(ent, by_name)
    return out
