/*
 * Turns the description of one table into the SQL that a sync run executes against it. The
 * constructor checks the description, settles the list of data columns and from it builds the
 * insert, update, revive, lookup, soft-delete, archive and change-log statements once; the
 * accessors then hand these out or refuse those the table has no rule for. Parameter positions are
 * the shared contract: the values of a record run data columns, geometry, content hash, source,
 * and the builders number their placeholders in that order. UpdateParams drops the same values
 * that the update builders skip, so a change to one of them has to be made in the other too.
 */
#include "sync/tablesql.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace dv::sync {
namespace {

using database::QuoteIdent;
using database::TableName;
using entity::schema::GeometryKind;
using entity::schema::Kind;

TableName NameOf(const entity::schema::Entity& e) {
  return TableName{std::string(e.schema), std::string(e.table)};
}

// The PostgreSQL type in which a value of this kind is sent, used as a cast or as the element type
// of an array parameter ("$3::int8[]"). Both integer kinds travel as int8, whatever the width of
// the column; a kind without a case of its own goes as text.
std::string ParamType(Kind k) {
  switch (k) {
    case Kind::kInt:
    case Kind::kInt64:
      return "int8";
    case Kind::kFloat64:
      return "float8";
    case Kind::kBool:
      return "bool";
    case Kind::kTime:
      return "timestamptz";
    case Kind::kJSON:
      return "jsonb";
    default:
      return "text";
  }
}

// The description's columns, or the declared fields before content_hash; each with the
// parameter type of its declaration.
std::vector<TableSql::Column> DataColumns(const TableDesc& d) {
  const auto& e = *d.main;
  std::vector<TableSql::Column> out;
  if (!d.columns.empty()) {
    // The order of the description is kept, since the column at index i becomes parameter i + 1 of
    // the insert statements.
    for (std::string_view name : d.columns) {
      const auto* f = e.Field(name);
      if (f == nullptr) {
        throw std::logic_error(fmt::format("table {} has no column {}", e.table, name));
      }
      out.push_back({std::string(name), ParamType(f->kind)});
    }
    return out;
  }
  for (const auto& f : e.fields) {
    // content_hash ends the data columns, so where a field is declared decides whether it is
    // written from the record: one declared after content_hash is not in the list.
    if (f.name == "content_hash") return out;
    out.push_back({std::string(f.name), ParamType(f.kind)});
  }
  throw std::logic_error(fmt::format("table {} has no content_hash column", e.table));
}

std::string_view OpText(ChangeOp op) {
  switch (op) {
    case ChangeOp::kInsert:
      return "INSERT";
    case ChangeOp::kUpdate:
      return "UPDATE";
    default:
      return "DELETE";
  }
}

// An empty list gives an empty string; the separator stands only between items.
std::string Joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// A text of the program (an author, a reason) as an SQL literal.
std::string Literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A quote inside the text is doubled, so it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A possibly schema-qualified name of the program, each part quoted.
std::string QualifiedName(std::string_view name) {
  // Only the first dot separates: a.b gives "a"."b", and a second dot would stay inside the second
  // quoted part.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return QuoteIdent(name);
  return QuoteIdent(name.substr(0, dot)) + "." + QuoteIdent(name.substr(dot + 1));
}

// The archive's last declared field names the source of the removal.
std::string_view ArchivedSourceColumn(const entity::schema::Entity& archive) {
  if (archive.fields.empty()) {
    throw std::logic_error(fmt::format("archive {} has no fields", archive.table));
  }
  return archive.fields.back().name;
}

// The description, refused when it cannot make the table's statements.
TableDesc Checked(TableDesc d) {
  // Tested before anything else because the table name in the later messages is itself read
  // through main.
  if (d.main == nullptr || d.changelog == nullptr) {
    throw std::logic_error("a table description names its table and change log");
  }
  const std::string table = fmt::format("{}.{}", d.main->schema, d.main->table);
  if (d.key_columns.empty()) throw std::logic_error("table " + table + " has no key column");
  if (d.archive_rule == Archive::kCopy && d.archive == nullptr) {
    throw std::logic_error("table " + table + " archives without an archive");
  }
  if (d.archive_rule == Archive::kFunction && d.archive_function.empty()) {
    throw std::logic_error("table " + table + " archives without a function");
  }
  return d;
}

}  // namespace

// Members are initialized in the order the class declares them, not in the order of this list. The
// builders called here read desc_, geom_, table_, changelog_, columns_, changed_by_ and stage_, so
// those must be declared ahead of the statements. Checked runs while desc_ is initialized, which
// lets the later initializers follow desc_.main and desc_.changelog without testing them. A
// description that is refused throws std::logic_error and no object comes to be.
TableSql::TableSql(TableDesc desc)
    : desc_(Checked(std::move(desc))),
      geom_(desc_.main->geometry),
      table_(NameOf(*desc_.main)),
      changelog_(NameOf(*desc_.changelog)),
      archive_(desc_.archive_rule == Archive::kCopy
                   ? std::optional<TableName>(NameOf(*desc_.archive))
                   : std::nullopt),
      columns_(DataColumns(desc_)),
      changed_by_(Literal(desc_.changed_by)),
      insert_row_(InsertSql()),
      update_row_(UpdateSql(false)),
      revive_row_(UpdateSql(true)),
      change_insert_(ChangeRowSql(ChangeOp::kInsert)),
      change_update_(ChangeRowSql(ChangeOp::kUpdate)),
      change_delete_(ChangeRowSql(ChangeOp::kDelete)),
      stage_{"", "sync_stage_" + table_.name},
      insert_many_(InsertManySql()),
      update_many_(UpdateManySql()),
      // The sequence is looked up once, not for every id (a catalog search each).
      next_ids_(fmt::format(
          "WITH s AS MATERIALIZED (SELECT pg_get_serial_sequence({}, 'id')::regclass AS seq) "
          "SELECT nextval(s.seq) FROM s CROSS JOIN generate_series(1, $1::int)",
          Literal(table_.Quoted()))),
      select_scope_(ScopeSql(", " + KeyOf("t") + ", t.content_hash")),
      select_scope_keys_(ScopeSql(", " + KeyOf("t"))),
      delete_row_(fmt::format("UPDATE {} SET deleted_at = NOW() WHERE id = $1", table_.Quoted())),
      delete_many_(fmt::format("UPDATE {} SET deleted_at = NOW() WHERE id = ANY($1::int8[])",
                               table_.Quoted())),
      delete_changes_(fmt::format(
          "INSERT INTO {} (entity_id, natural_key, operation, {}, changed_by) SELECT c.entity_id, "
          "c.natural_key, 'DELETE', $3, {} FROM unnest($1::int8[], $2::text[]) WITH ORDINALITY "
          "AS c(entity_id, natural_key, ord) ORDER BY c.ord",
          changelog_.Quoted(), QuoteIdent(desc_.source_column), changed_by_)) {
  {
    // The change rows of staged rows name each row by its first key column.
    const std::string key = QuoteIdent(desc_.key_columns.front());
    // One statement moves the staged rows into the table and logs them: RETURNING supplies the new
    // ids to the change rows. $1 is the source for the change rows only; the source column of the
    // table rows comes from the stage.
    insert_staged_.emplace(
        fmt::format("WITH ins AS (INSERT INTO {0} ({1}) SELECT {1} FROM {2} RETURNING id, {3}) "
                    "INSERT INTO {4} (entity_id, natural_key, operation, {5}, changed_by) "
                    "SELECT ins.id, ins.{3}, 'INSERT', $1, {6} FROM ins",
                    table_.Quoted(), CopyList(), stage_.Quoted(), key, changelog_.Quoted(),
                    QuoteIdent(desc_.source_column), changed_by_));
  }
  // Keys are looked up as a single text array, which can only stand for one column; with several
  // key columns the statement stays empty and SelectByKeys throws. A key without a row yields
  // nothing, a soft-deleted row comes back with false in the last column, and a key given twice
  // yields its row twice.
  if (desc_.key_columns.size() == 1) {
    const std::string key = QuoteIdent(desc_.key_columns.front());
    select_by_keys_.emplace(
        fmt::format("SELECT t.id, t.{0}, t.content_hash, t.deleted_at IS NULL "
                    "FROM unnest($1::text[]) AS k(key) JOIN {1} t ON t.{0} = k.key ORDER BY t.id",
                    key, table_.Quoted()));
  }
  // Both take the source as $2 and differ in $1, a single id or an array of ids. They stay empty
  // unless the archive rule is kCopy.
  archive_row_ = ArchiveSql("id = $1");
  archive_many_ = ArchiveSql("id = ANY($1::int8[]) ORDER BY id");
  // Without archive_args the function receives the natural key itself as $1. With them $1 is the
  // row's id, and the arguments are read from the stored row, so the caller has to bind a
  // different first value in each case.
  if (desc_.archive_rule == Archive::kFunction && desc_.archive_args.empty()) {
    archive_call_.emplace(
        fmt::format("SELECT {}($1, $2, $3)", QualifiedName(desc_.archive_function)));
    // WITH ORDINALITY numbers the array elements, so the results come back in the order of the
    // keys and can be matched to them by position.
    archive_call_many_.emplace(fmt::format(
        "SELECT {}(u.key, $2, $3) FROM unnest($1::text[]) WITH ORDINALITY AS u(key, ord) "
        "ORDER BY u.ord",
        QualifiedName(desc_.archive_function)));
  } else if (desc_.archive_rule == Archive::kFunction) {
    std::string args = desc_.archive_args;
    // Each {t} in the arguments becomes the alias t of the statements below: "{t}.a, {t}.b" turns
    // into "t.a, t.b".
    for (auto at = args.find("{t}"); at != std::string::npos; at = args.find("{t}", at)) {
      args.replace(at, 3, "t");
    }
    archive_call_.emplace(fmt::format("SELECT {}({}, $2::text, $3) FROM {} t WHERE t.id = $1",
                                      QualifiedName(desc_.archive_function), args,
                                      table_.Quoted()));
    // A row gone since it was found answers false, as the one-row call answers no row.
    archive_call_many_.emplace(fmt::format(
        "SELECT CASE WHEN t.id IS NULL THEN false ELSE {}({}, $2::text, $3) END "
        "FROM unnest($1::bigint[]) WITH ORDINALITY AS u(id, ord) LEFT JOIN {} t ON t.id = u.id "
        "ORDER BY u.ord",
        QualifiedName(desc_.archive_function), args, table_.Quoted()));
  }
}

// How many parameters the geometry takes up in a record's values: x and y for a point, one text
// for a multipolygon, none otherwise. GeomExpr and GeomArrays rely on the same counts, so a new
// kind has to be added to all three.
std::size_t TableSql::GeomValues() const {
  switch (geom_.kind) {
    case GeometryKind::kPoint:
      return 2;
    case GeometryKind::kMultiPolygon:
      return 1;
    default:
      return 0;
  }
}

// The natural key as an SQL expression over the given alias. A key_sql of "{t}.a || '/' || {t}.b"
// with alias ins gives "ins.a || '/' || ins.b"; without key_sql it is the first key column. The
// same expression serves for stored, inserted and incoming rows, which is what makes their keys
// comparable.
std::string TableSql::KeyOf(std::string_view alias) const {
  std::string out =
      desc_.key_sql.empty() ? "{t}." + QuoteIdent(desc_.key_columns.front()) : desc_.key_sql;
  for (auto at = out.find("{t}"); at != std::string::npos; at = out.find("{t}", at)) {
    out.replace(at, 3, alias);
    // The search goes on behind the inserted alias, so the replacement is not scanned again.
    at += alias.size();
  }
  return out;
}

// Whether an update writes the value at position i. Positions past the data columns are the
// geometry, the hash and the source, which are always written. With keep = {a, b}, a plain update
// leaves both columns alone, while a revival leaves only a and writes b; with an empty keep
// everything is written in both cases.
bool TableSql::SetsValue(std::size_t i, bool revive) const {
  if (i >= columns_.size()) return true;
  const auto& keep = desc_.keep;
  // A revival sets everything but the natural key, the first column kept.
  const auto end = revive ? keep.begin() + std::min<std::size_t>(1, keep.size()) : keep.end();
  return std::find(keep.begin(), end, columns_[i].name) == end;
}

// The active rows of a scope in id order. what is appended directly after t.id and so has to begin
// with a comma. $1 exists only when the table has a scope column; without one the statement covers
// the whole table and takes no parameters.
std::string TableSql::ScopeSql(std::string_view what) const {
  std::string where = "t.deleted_at IS NULL";
  if (!desc_.scope_column.empty()) {
    where = fmt::format("t.{} = $1 AND {}", QuoteIdent(desc_.scope_column), where);
  }
  return fmt::format("SELECT t.id{} FROM {} t WHERE {} ORDER BY t.id", what, table_.Quoted(),
                     where);
}

namespace {

// The JSON object that holds a content hash, as SQL over the hash's expression.
std::string HashObject(std::string_view expr) {
  // The doubled braces are fmt escapes: for t.content_hash the result is
  // format('{"content_hash":"%s"}', t.content_hash), evaluated by PostgreSQL. Its %s writes a null
  // hash as an empty string instead of making the whole value null.
  return fmt::format("format('{{\"content_hash\":\"%s\"}}', {})", expr);
}

}  // namespace

// Parameters are $1 the row's id, $2 its natural key and $3 the source; only an update with
// hash_values has a fourth. That form selects from the table, so it writes no change row when the
// id is not there, whereas the plain form inserts its values regardless.
std::string TableSql::ChangeRowSql(ChangeOp op) const {
  if (op == ChangeOp::kUpdate && desc_.hash_values) {
    // Reads the stored hash: runs before the row's update ($4 the new hash).
    return fmt::format(
        "INSERT INTO {} (entity_id, natural_key, operation, {}, changed_by, old_values, "
        "new_values) SELECT $1, $2, 'UPDATE', $3, {}, {}, {} FROM {} t WHERE t.id = $1",
        changelog_.Quoted(), QuoteIdent(desc_.source_column), changed_by_,
        HashObject("t.content_hash"), HashObject("$4::text"), table_.Quoted());
  }
  return fmt::format(
      "INSERT INTO {} (entity_id, natural_key, operation, {}, changed_by) VALUES ($1, $2, '{}', "
      "$3, {})",
      changelog_.Quoted(), QuoteIdent(desc_.source_column), OpText(op), changed_by_);
}

// Copies rows from the table into its archive as they are stored when the statement runs. where is
// placed last and unchanged, so it may carry an ORDER BY after its condition. It must use $1 for
// the ids, as $2 is the source of the removal.
std::optional<database::Statement> TableSql::ArchiveSql(std::string_view where) const {
  if (!archive_) return std::nullopt;
  const auto& arch = *desc_.archive;
  // The two lists are parallel: entry i of from fills entry i of to, so each step below has to add
  // to both.
  std::vector<std::string> to = {"original_id"}, from = {"id"};
  for (const auto& c : columns_) {
    // An archive may hold fewer columns than the table; a data column it does not declare is left
    // out.
    if (arch.Field(c.name) == nullptr) continue;
    to.push_back(QuoteIdent(c.name));
    from.push_back(QuoteIdent(c.name));
  }
  // The archive keeps the shape as text, and only when it declares a geom_wkt field.
  if (GeomValues() > 0 && arch.Field("geom_wkt") != nullptr) {
    to.push_back("geom_wkt");
    from.push_back("ST_AsText(geom)");
  }
  // Unlike the data columns, these are copied without asking whether the archive declares them, so
  // every archive used with the copy rule needs all four.
  for (std::string_view c : {std::string_view("content_hash"), desc_.source_column,
                             std::string_view("created_at"), std::string_view("updated_at")}) {
    to.push_back(QuoteIdent(c));
    from.push_back(QuoteIdent(c));
  }
  to.push_back("archived_reason");
  from.push_back(Literal(desc_.archive_reason));
  to.push_back(QuoteIdent(ArchivedSourceColumn(arch)));
  from.push_back("$2");
  return database::Statement(fmt::format("INSERT INTO {} ({}) SELECT {} FROM {} WHERE {}",
                                         archive_->Quoted(), Joined(to), Joined(from),
                                         table_.Quoted(), where));
}

// Builds the geometry from SQL references, either placeholders or columns of v. refs must hold
// GeomValues() entries, x before y for a point. Callers skip it for a table without geometry,
// where refs[0] would not exist.
std::string TableSql::GeomExpr(const std::vector<std::string>& refs) const {
  if (geom_.kind == GeometryKind::kPoint) {
    return fmt::format("ST_SetSRID(ST_MakePoint({}::float8, {}::float8), {})", refs[0], refs[1],
                       geom_.srid);
  }
  return fmt::format("ST_SetSRID(ST_GeomFromText({}::text), {})", refs[0], geom_.srid);
}

std::string TableSql::InsertSql() const {
  std::vector<std::string> cols, vals;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    cols.push_back(QuoteIdent(columns_[i].name));
    vals.push_back(fmt::format("${}", i + 1));
  }
  if (GeomValues() > 0) {
    std::vector<std::string> g;
    for (std::size_t i = 0; i < GeomValues(); ++i) {
      g.push_back(fmt::format("${}", GeomAt() + i + 1));
    }
    cols.push_back("geom");
    vals.push_back(GeomExpr(g));
  }
  // The hash and the source are the last two of a record's values, hence $n-1 and $n. With three
  // columns and a point there are seven values: $1 to $3 the columns, $4 and $5 the point, $6 the
  // hash, $7 the source.
  const std::size_t n = Values();
  cols.push_back("content_hash");
  cols.push_back(QuoteIdent(desc_.source_column));
  vals.push_back(fmt::format("${}", n - 1));
  vals.push_back(fmt::format("${}", n));
  return fmt::format("INSERT INTO {} ({}) VALUES ({}) RETURNING id", table_.Quoted(), Joined(cols),
                     Joined(vals));
}

// Such a column keeps its stored value when the incoming one is null. The bounds test makes the
// answer false for the geometry, the hash and the source.
bool TableSql::KeptWhenNull(std::size_t i) const {
  const auto& keep = desc_.keep_when_null;
  return i < columns_.size() && std::find(keep.begin(), keep.end(), columns_[i].name) != keep.end();
}

// Placeholders are numbered over the values actually set, not over the record's positions. With
// columns a, b, c, keep = {a} and a point, b and c are $1 and $2, the point $3 and $4, the hash
// $5, the source $6 and the id $7. UpdateParams yields the same seven values in that order.
std::string TableSql::UpdateSql(bool revive) const {
  std::vector<std::string> sets;
  int p = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // Skipped before p is advanced, so a kept column leaves no gap in the numbering.
    if (!SetsValue(i, revive)) continue;
    const auto col = QuoteIdent(columns_[i].name);
    ++p;
    sets.push_back(KeptWhenNull(i) ? fmt::format("{0} = COALESCE(${1}::{2}, {0})", col, p,
                                                 columns_[i].type)
                                   : fmt::format("{} = ${}", col, p));
  }
  if (GeomValues() > 0) {
    std::vector<std::string> g;
    for (std::size_t i = 0; i < GeomValues(); ++i) g.push_back(fmt::format("${}", ++p));
    sets.push_back("geom = " + GeomExpr(g));
  }
  sets.push_back(fmt::format("content_hash = ${}", ++p));
  sets.push_back(fmt::format("{} = ${}", QuoteIdent(desc_.source_column), ++p));
  sets.push_back("updated_at = NOW()");
  // Clearing deleted_at is what makes a soft-deleted row active again; a plain update leaves that
  // column untouched.
  if (revive) sets.push_back("deleted_at = NULL");
  return fmt::format("UPDATE {} SET {} WHERE id = ${}", table_.Quoted(), Joined(sets), p + 1);
}

// Adds the geometry's array parameters and the names of their columns in v, and sets refs to the
// expressions GeomExpr needs. p holds the last number used and is advanced, so the caller goes on
// counting from it. Without geometry nothing is added and refs stays as it was, which the callers
// test with refs.empty().
void TableSql::GeomArrays(int* p, std::vector<std::string>& arrays, std::vector<std::string>& names,
                          std::vector<std::string>& refs) const {
  if (geom_.kind == GeometryKind::kPoint) {
    arrays.push_back(fmt::format("${}::float8[]", ++*p));
    arrays.push_back(fmt::format("${}::float8[]", ++*p));
    names.insert(names.end(), {"geom_x", "geom_y"});
    refs = {"v.geom_x", "v.geom_y"};
  } else if (geom_.kind == GeometryKind::kMultiPolygon) {
    arrays.push_back(fmt::format("${}::text[]", ++*p));
    names.push_back("geom_wkt");
    refs = {"v.geom_wkt"};
  }
}

// The column names of v, matched by position to the arrays of InsertManySql, so both must list
// columns, geometry, hash and source in the same order. GeomArrays is called here for its names
// alone; the numbers and arrays it makes are discarded. The source is always called source in v,
// whatever the table calls that column.
std::string TableSql::ValueNames() const {
  std::vector<std::string> names;
  for (const auto& c : columns_) names.push_back(QuoteIdent(c.name));
  std::vector<std::string> arrays, refs;
  int p = 0;
  GeomArrays(&p, arrays, names, refs);
  names.push_back("content_hash");
  names.push_back("source");
  return Joined(names);
}

// Inserts a whole batch and its change rows in one statement, each parameter being an array with
// one element per record. With two columns and a point, $1 and $2 are the columns, $3 and $4 x and
// y, $5 the hash, $6 the source and $7 the natural keys. The arrays must be equally long, since
// unnest fills a shorter one with nulls.
std::string TableSql::InsertManySql() const {
  std::vector<std::string> arrays, cols, picks;
  int p = 0;
  for (const auto& c : columns_) {
    arrays.push_back(fmt::format("${}::{}[]", ++p, c.type));
    cols.push_back(QuoteIdent(c.name));
    picks.push_back("v." + QuoteIdent(c.name));
  }
  std::vector<std::string> names, refs;
  GeomArrays(&p, arrays, names, refs);
  if (!refs.empty()) {
    cols.push_back("geom");
    picks.push_back(GeomExpr(refs));
  }
  cols.push_back("content_hash");
  cols.push_back(QuoteIdent(desc_.source_column));
  picks.push_back("v.content_hash");
  picks.push_back("v.source");
  arrays.push_back(fmt::format("${}::text[]", ++p));
  arrays.push_back(fmt::format("${}::{}[]", ++p, SourceType()));
  arrays.push_back(fmt::format("${}::text[]", ++p));
  // RETURNING can name only columns of the inserted table, not the natural key held in v. The key
  // columns are returned so that KeyOf("ins") can be computed; a key_sql may therefore use no
  // column outside key_columns.
  std::vector<std::string> returning = {"id"};
  for (auto k : desc_.key_columns) returning.push_back(QuoteIdent(k));
  // The new ids find their records again by joining on the key expression, not by position. A key
  // occurring twice in the batch would pair each of its rows with both records and give four
  // change rows instead of two, so the keys of a batch have to be distinct.
  return fmt::format(
      "WITH v AS (SELECT * FROM unnest({}) WITH ORDINALITY AS v({}, nk, ord)), "
      "ins AS (INSERT INTO {} ({}) SELECT {} FROM v ORDER BY v.ord RETURNING {}) "
      "INSERT INTO {} (entity_id, natural_key, operation, {}, changed_by) "
      "SELECT ins.id, v.nk, 'INSERT', v.source, {} FROM ins JOIN v ON {} = {} ORDER BY v.ord",
      Joined(arrays), ValueNames(), table_.Quoted(), Joined(cols), Joined(picks), Joined(returning),
      changelog_.Quoted(), QuoteIdent(desc_.source_column), changed_by_, KeyOf("ins"), KeyOf("v"));
}

std::string TableSql::UpdateManySql() const {
  // The ids and natural keys take $1 and $2, so the columns that are set begin at $3. Kept columns
  // get no array at all, and the caller must leave them out as well.
  std::vector<std::string> arrays = {"$1::int8[]", "$2::text[]"}, names = {"id", "nk"}, sets;
  int p = 2;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!SetsValue(i, false)) continue;
    const auto col = QuoteIdent(columns_[i].name);
    arrays.push_back(fmt::format("${}::{}[]", ++p, columns_[i].type));
    names.push_back(col);
    // When the incoming value is null the row's own value is written back. No cast is needed as in
    // the one-row update, because the arrays already carry their types.
    sets.push_back(KeptWhenNull(i) ? fmt::format("{0} = COALESCE(v.{0}, t.{0})", col)
                                   : fmt::format("{} = v.{}", col, col));
  }
  std::vector<std::string> refs;
  GeomArrays(&p, arrays, names, refs);
  arrays.push_back(fmt::format("${}::text[]", ++p));
  arrays.push_back(fmt::format("${}::{}[]", ++p, SourceType()));
  names.insert(names.end(), {"content_hash", "source"});
  if (!refs.empty()) sets.push_back("geom = " + GeomExpr(refs));
  sets.push_back("content_hash = v.content_hash");
  sets.push_back(fmt::format("{} = v.source", QuoteIdent(desc_.source_column)));
  sets.push_back("updated_at = NOW()");
  // Nothing reads u, but PostgreSQL carries out a data-modifying WITH part to its end regardless.
  // The change rows are drawn from v, in the order of the arrays. An id should occur once in $1,
  // because an UPDATE with FROM applies only one of several matching rows.
  return fmt::format(
      "WITH v AS (SELECT * FROM unnest({}) WITH ORDINALITY AS v({}, ord)), "
      "u AS (UPDATE {} AS t SET {} FROM v WHERE t.id = v.id) "
      "INSERT INTO {} (entity_id, natural_key, operation, {}, changed_by{}) "
      "SELECT v.id, v.nk, 'UPDATE', v.source, {}{} FROM v{} ORDER BY v.ord",
      Joined(arrays), Joined(names), table_.Quoted(), Joined(sets), changelog_.Quoted(),
      QuoteIdent(desc_.source_column), desc_.hash_values ? ", old_values, new_values" : "",
      changed_by_,
      // Every part of the statement sees the rows as they were before it: o holds the old hash.
      desc_.hash_values
          ? ", " + HashObject("o.content_hash") + ", " + HashObject("v.content_hash")
          : "",
      desc_.hash_values ? " JOIN " + table_.Quoted() + " o ON o.id = v.id" : "");
}

// The element type for the array of sources, text when the table's entity does not declare the
// source column.
std::string TableSql::SourceType() const {
  const auto* f = desc_.main->Field(desc_.source_column);
  return f ? ParamType(f->kind) : "text";
}

const database::Statement& TableSql::ChangeRow(ChangeOp op) const {
  switch (op) {
    case ChangeOp::kInsert:
      return change_insert_;
    case ChangeOp::kUpdate:
      return change_update_;
    default:
      return change_delete_;
  }
}

const database::Statement& TableSql::SelectByKeys() const {
  if (!select_by_keys_) {
    throw std::logic_error("table " + table_.Display() + " has no single key column");
  }
  return *select_by_keys_;
}

const database::Statement& TableSql::InsertStaged() const {
  if (!insert_staged_) {
    throw std::logic_error("table " + table_.Display() + " has no single key column");
  }
  return *insert_staged_;
}

// $1 is an array of ids with many and a single id without, so the flag has to agree with what is
// bound. A table whose rule is not kCopy throws.
const database::Statement& TableSql::ArchiveRows(bool many) const {
  if (!archive_) throw std::logic_error("table " + table_.Display() + " has no archive");
  return many ? *archive_many_ : *archive_row_;
}

// The one-row and the batch form expect the same kind of first value, natural keys or ids,
// depending on whether the description gives archive_args.
const database::Statement& TableSql::ArchiveCall(bool many) const {
  if (!archive_call_) throw std::logic_error("table " + table_.Display() + " has no function");
  if (many && !archive_call_many_) {
    throw std::logic_error("table " + table_.Display() + " calls its function row by row");
  }
  return many ? *archive_call_many_ : *archive_call_;
}

const database::Statement& TableSql::DeleteRows(bool many) const {
  return many ? delete_many_ : delete_row_;
}

// One statement per fast-mode index. IF EXISTS lets the drop succeed when an index is already
// gone, and the table's schema is named so that the search path does not matter.
std::vector<std::string> TableSql::DropIndexes() const {
  std::vector<std::string> out;
  for (const auto& i : desc_.fast.indexes) {
    out.push_back(
        fmt::format("DROP INDEX IF EXISTS {}.{}", QuoteIdent(table_.schema), QuoteIdent(i.name)));
  }
  return out;
}

// Reduces a full record's values to those the update with the same revive flag has placeholders
// for, then adds the id last, where its WHERE clause expects it. Passing a different flag here
// than for the statement would shift the values against their placeholders.
database::Params TableSql::UpdateParams(const database::Params& values, std::int64_t id,
                                        bool revive) const {
  database::Params out;
  out.reserve(values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (SetsValue(i, revive)) out.push_back(values[i]);
  }
  out.emplace_back(id);
  return out;
}

std::string TableSql::CopyList() const {
  std::vector<std::string> cols;
  for (const auto& c : CopyColumns()) cols.push_back(QuoteIdent(c));
  return Joined(cols);
}

// The change log's columns for a bulk copy. The operation and changed_by, literals in the
// statements above, are ordinary values here and must be supplied with each row.
std::vector<std::string> TableSql::ChangeCopyColumns() const {
  return {"entity_id", "natural_key", "operation", std::string(desc_.source_column), "changed_by"};
}

// The stage takes the names and types of the copied columns but none of the table's constraints or
// defaults. It lasts as long as the session and is emptied at each commit, so filling it and
// running InsertStaged belong in one transaction. Creating it a second time in the same session
// fails.
std::string TableSql::CreateStage() const {
  return fmt::format("CREATE TEMP TABLE {} ON COMMIT DELETE ROWS AS SELECT {} FROM {} WITH NO DATA",
                     stage_.Quoted(), CopyList(), table_.Quoted());
}

// The order in which a bulk copy must supply its values. The geometry is one geom column here, not
// the x and y or the text that the parameterized statements take.
std::vector<std::string> TableSql::CopyColumns() const {
  std::vector<std::string> out;
  for (const auto& c : columns_) out.push_back(c.name);
  if (GeomValues() > 0) out.push_back("geom");
  out.push_back("content_hash");
  out.push_back(std::string(desc_.source_column));
  return out;
}

}  // namespace dv::sync
