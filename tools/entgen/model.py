"""The entity model: reads the declarations (one TOML file per hand-declared entity), derives
the archive and change-log companions from their templates, and checks the whole.

Every problem is reported as a DeclError naming the file and the entity or field, so that a
broken declaration stops the build with a message that says what to fix.

A declaration file holds:
  entity, schema, table    the type name, the database schema and the table (without schema)
  fields                   in column order, one inline table each:
                             name, kind (string text int int64 float64 bool time enum json),
                             limit (string: bytes), flags (optional nillable unique immutable
                             not_empty; a field without optional is required), default (a text,
                             integer or boolean), default_now, update_default_now, values (enum),
                             json (strings OrgName AvvOmstr SNIKod map), comment,
                             source_column (the column of the register's source file whose
                             text fills the field; main and standalone entities only); in a
                             record (below) also source_at (the column's place among the
                             source's columns, from 1: the others fill the free places in
                             declared order), source_as ("date": a time read as a day), hash
                             (the position in the content hash) and hash_text ("shortest": a
                             float64 as its shortest decimal)
  indexes                  { columns = [...], unique = true|false }, named <package>_<columns>
  column_sizes             { field = width }: a column wider than its field's limit
  edges                    { name, to = Entity, unique } on the owner;
                           { name, from = Entity, ref = <owner's edge>, unique } on the target
  geometry                 { kind = point|multipolygon, srid, hash }: the table's column geom
  record = true            the sync engine writes the rows from a record (entity/<pkg>/record.h):
                           the data fields (those before content_hash), the geometry, the content
                           hash and the source. The hash covers the fields and the geometry that
                           carry a position, in that order, or else every data field in declared
                           order followed by the geometry.
  [archive], [changelog]   present for a family with companions, each holding the family's
                           differences from the templates (see derive_archive and
                           derive_changelog for the keys); their indexes are listed there.
A main entity of a family ends with content_hash, its source field (source_file, source_sync or
source_serial), created_at, updated_at and deleted_at.
"""

import copy
import re
import tomllib
from dataclasses import dataclass, field as dc_field
from pathlib import Path

KINDS = ("string", "text", "int", "int64", "float64", "bool", "time", "enum", "json")
FLAGS = ("optional", "nillable", "unique", "immutable", "not_empty")
JSON_TYPES = ("strings", "OrgName", "AvvOmstr", "SNIKod", "map")
# Words written wholly in upper case in member names (EntityID, ZipURL, ReportUUID, TTL).
UPPER_WORDS = ("id", "ttl", "url", "uuid")
# C++ keywords a field or edge name may be; its member takes a trailing underscore (class_).
CPP_KEYWORDS = frozenset("""alignas alignof and and_eq asm auto bitand bitor bool break case catch
    char char8_t char16_t char32_t class compl concept const consteval constexpr constinit
    const_cast continue co_await co_return co_yield decltype default delete do double
    dynamic_cast else enum explicit export extern false float for friend goto if inline int
    long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected
    public register reinterpret_cast requires return short signed sizeof static static_assert
    static_cast struct switch template this thread_local throw true try typedef typeid typename
    union unsigned using virtual void volatile wchar_t while xor xor_eq""".split())
# PostgreSQL limits identifiers to 63 bytes; longer names would be cut silently.
MAX_IDENTIFIER = 63


class DeclError(Exception):
    pass


@dataclass
class Field:
    name: str
    kind: str
    limit: int = 0
    optional: bool = False
    nillable: bool = False
    unique: bool = False
    immutable: bool = False
    not_empty: bool = False
    default: object = None  # str, int or bool: a constant default; None: none
    default_now: bool = False
    update_default_now: bool = False
    values: list = dc_field(default_factory=list)
    json: str = ""
    comment: str = ""
    # Width of the column when it is wider than the declared limit (0: the limit).
    column_size: int = 0
    # The column of the source file that fills the field ("" when none does).
    source_column: str = ""
    # In a record: the column's place among the source's columns (0: in declared order), how
    # it is read, the position in the content hash (0: by the declared order, or none) and how
    # the value enters the hash.
    source_at: int = 0
    source_as: str = ""
    hash: int = 0
    hash_text: str = ""

    @property
    def member(self):
        """The field's word in the names of accessors, setters and constants (ObjektIdentitet)."""
        return camel(self.name)

    @property
    def var(self):
        """The record's data member of the field: its name (objekt_identitet)."""
        return cpp_var(self.name)

    @property
    def size(self):
        """The width of the string column: never below the declared limit."""
        return max(self.limit, self.column_size)


@dataclass
class Edge:
    name: str
    target: str
    unique: bool
    inverse: bool  # declared as the back reference of an edge of the target
    ref: str = ""  # the edge at the other end
    # Filled in by resolve_edges:
    relation: str = ""  # O2O, O2M or M2O
    column: str = ""  # the foreign-key column
    column_owner: str = ""  # the entity whose table holds the column

    @property
    def var(self):
        """The data member holding the edge's neighbours in the record's edges."""
        return cpp_var(self.name)


@dataclass
class Index:
    columns: list
    unique: bool = False


@dataclass
class Entity:
    name: str
    schema: str
    table: str
    role: str  # standalone, main, archive or changelog
    family: str  # the main entity of a triple; the entity itself otherwise
    decl_file: str
    comment: str = ""
    fields: list = dc_field(default_factory=list)
    indexes: list = dc_field(default_factory=list)
    edges: list = dc_field(default_factory=list)
    # The geometry column beside the declared fields: {"kind", "srid", "hash"} or None.
    geometry: dict = None
    # Whether the sync engine writes the rows from a generated record.
    record: bool = False

    @property
    def label(self):
        return snake(self.name)

    @property
    def package(self):
        return self.name.lower()

    def field(self, name):
        for f in self.fields:
            if f.name == name:
                return f
        return None

    def held_edges(self):
        """The edges whose foreign-key column lies in this entity's own table, in edge order."""
        return [e for e in self.edges if e.column_owner == self.name]

    def foreign_keys(self):
        """Columns of this entity's own table that hold edges, in edge order."""
        return [e.column for e in self.held_edges()]

    def index_name(self, index):
        return self.package + "_" + "_".join(index.columns)


def fk_symbol(holder, edge, by_name):
    """Name of the foreign-key constraint of an edge column: holder table, referenced table, edge."""
    return f"{holder.table}_{by_name[edge.target].table}_{edge.ref}"


def cpp_var(name):
    return name + "_" if name in CPP_KEYWORDS else name


def camel(name):
    return "".join(w.upper() if w in UPPER_WORDS else w[:1].upper() + w[1:]
                   for w in name.split("_"))


def snake(type_name):
    """BvArsredovisningFile -> bv_arsredovisning_file; an acronym is one word (scb_foretag_api)."""
    out = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", type_name)
    out = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", out)
    return out.lower()


def enum_constant(type_name, value):
    """The constant of one enumeration value: kParseStatusPending, kOperationINSERT, kSourceIisAxfr."""
    return "k" + type_name + "".join(w[:1].upper() + w[1:] for w in re.split(r"[_\W]+", value) if w)


# ---------------------------------------------------------------------------------------------
# Reading the declarations


def _expect(cond, where, message):
    if not cond:
        raise DeclError(f"{where}: {message}")


def _check_keys(table, known, where):
    unknown = set(table) - set(known)
    _expect(not unknown, where, f"unknown keys {sorted(unknown)}")


def _field_from_decl(d, where):
    _expect(isinstance(d, dict), where, "a field must be an inline table")
    _check_keys(d, ("name", "kind", "limit", "flags", "default", "default_now",
                    "update_default_now", "values", "json", "comment", "source_column",
                    "source_at", "source_as", "hash", "hash_text"), where)
    name = d.get("name")
    _expect(isinstance(name, str) and re.fullmatch(r"[a-z][a-z0-9_]*", name or ""), where,
            f"field name {name!r} must be snake_case")
    where = f"{where}: field {name}"
    kind = d.get("kind")
    _expect(kind in KINDS, where, f"kind {kind!r} is none of {', '.join(KINDS)}")
    flags = d.get("flags", [])
    _expect(isinstance(flags, list) and all(f in FLAGS for f in flags), where,
            f"flags {flags!r} must be a list of {', '.join(FLAGS)}")
    f = Field(name=name, kind=kind, comment=d.get("comment", ""))
    for flag in flags:
        setattr(f, flag, True)
    if "limit" in d:
        _expect(kind == "string", where, "only a string field has a limit")
        _expect(isinstance(d["limit"], int) and d["limit"] > 0, where, "limit must be positive")
        f.limit = d["limit"]
    _expect(kind != "string" or f.limit > 0, where, "a string field needs its limit")
    if kind == "enum":
        values = d.get("values")
        _expect(isinstance(values, list) and values and all(isinstance(v, str) for v in values),
                where, "an enum field needs its list of values")
        _expect(len(set(values)) == len(values), where, "enum values repeat")
        f.values = list(values)
    else:
        _expect("values" not in d, where, "only an enum field has values")
    if kind == "json":
        _expect(d.get("json") in JSON_TYPES, where,
                f"a json field names its value type, one of {', '.join(JSON_TYPES)}")
        f.json = d["json"]
    else:
        _expect("json" not in d, where, "only a json field has a value type")
    if "default" in d:
        f.default = d["default"]
        expected = {"string": str, "text": str, "enum": str, "int": int, "int64": int,
                    "bool": bool}.get(kind)
        _expect(expected is not None and type(f.default) is expected, where,
                f"a {kind} field cannot have the default {f.default!r}")
        if kind == "enum":
            _expect(f.default in f.values, where, f"default {f.default!r} is not among the values")
    if "source_column" in d:
        col = d["source_column"]
        _expect(isinstance(col, str) and col and col.isprintable() and "\t" not in col, where,
                f"source_column {col!r} must be a non-empty printable name")
        f.source_column = col
    f.default_now = bool(d.get("default_now", False))
    f.update_default_now = bool(d.get("update_default_now", False))
    _expect(not (f.default_now or f.update_default_now) or kind == "time", where,
            "only a time field defaults to now")
    _expect(not (f.default_now and f.default is not None), where, "two defaults")
    f.source_at = d.get("source_at", 0)
    _expect(type(f.source_at) is int and f.source_at >= 0 and
            (f.source_column or not f.source_at), where,
            "source_at is the place of a source column, from 1")
    f.source_as = d.get("source_as", "")
    _expect(f.source_as in SOURCE_FORMS, where,
            f"source_as {f.source_as!r} is none of {SOURCE_FORMS[1:]}")
    _expect(not f.source_as or (f.source_column and kind == "time"), where,
            "only a time field read from a source column is read as a date")
    f.hash = d.get("hash", 0)
    _expect(type(f.hash) is int and f.hash >= 0, where, "hash must be a position from 1")
    f.hash_text = d.get("hash_text", "")
    _expect(f.hash_text in HASH_TEXTS, where,
            f"hash_text {f.hash_text!r} is none of {HASH_TEXTS[1:]}")
    _expect(not f.hash_text or kind == "float64", where, "only a float64 field has a hash_text")
    _check_field(f, where)
    return f


SOURCE_FORMS = ("", "date")
HASH_TEXTS = ("", "shortest")
RECORD_KINDS = ("string", "text", "int", "int64", "float64", "bool", "time")


def _check_field(f, where):
    _expect(not f.nillable or f.optional, where, "nillable needs optional")
    _expect(not f.unique or not f.optional, where, "a unique field here is always required")
    _expect(not f.not_empty or f.kind in ("string", "text"), where,
            "only string and text fields can be not empty")
    _expect(f.column_size == 0 or f.column_size >= f.limit, where,
            "a column is never narrower than its declared limit")


def _indexes_from_decl(items, where):
    out = []
    for item in items:
        if isinstance(item, list):
            out.append(Index(columns=list(item)))
        else:
            _expect(isinstance(item, dict) and set(item) <= {"columns", "unique"}
                    and isinstance(item.get("columns"), list) and item["columns"], where,
                    f"bad index {item!r}: give its columns (and unique)")
            out.append(Index(columns=list(item["columns"]), unique=bool(item.get("unique"))))
    return out


def load_declaration(path):
    where = path.name
    try:
        with open(path, "rb") as fh:
            d = tomllib.load(fh)
    except tomllib.TOMLDecodeError as e:
        raise DeclError(f"{where}: {e}") from None
    _check_keys(d, ("entity", "schema", "table", "fields", "indexes", "edges", "column_sizes",
                    "archive", "changelog", "geometry", "record"), where)
    for key in ("entity", "schema", "table"):
        _expect(isinstance(d.get(key), str) and d[key], where, f"{key} is required")
    name = d["entity"]
    _expect(re.fullmatch(r"[A-Z][A-Za-z0-9]*", name), where, f"entity name {name!r} must be CamelCase")
    where = f"{where}: {name}"
    companions = "archive" in d or "changelog" in d
    _expect(("archive" in d) == ("changelog" in d), where,
            "a family has both an archive and a change log, or neither")
    ent = Entity(name=name, schema=d["schema"], table=d["table"],
                 role="main" if companions else "standalone", family=name,
                 decl_file=path.name, comment=_leading_comment(path))
    ent.fields = [_field_from_decl(fd, where) for fd in d.get("fields", [])]
    for col, size in d.get("column_sizes", {}).items():
        f = ent.field(col)
        _expect(f is not None and f.kind == "string", where, f"column_sizes: {col} is no string field")
        f.column_size = size
        _check_field(f, f"{where}: field {col}")
    ent.indexes = _indexes_from_decl(d.get("indexes", []), where)
    if "geometry" in d:
        ent.geometry = _geometry_from_decl(d["geometry"], where)
    for e in d.get("edges", []):
        _expect(isinstance(e, dict) and isinstance(e.get("name"), str), where,
                f"bad edge {e!r}: give its name")
        _check_keys(e, ("name", "to", "from", "ref", "unique"), f"{where}: edge {e['name']}")
        _expect(("to" in e) != ("from" in e), where, f"edge {e.get('name')}: give either to or from")
        _expect("from" not in e or "ref" in e, where, f"edge {e.get('name')}: a back reference names its ref")
        ent.edges.append(Edge(name=e["name"], target=e.get("to") or e.get("from"),
                              unique=bool(e.get("unique")), inverse="from" in e,
                              ref=e.get("ref", "")))
    ent.record = d.get("record", False)
    _expect(type(ent.record) is bool, where, "record is true or false")
    _check_record(ent, where, companions)
    if not companions:
        return [ent]
    _check_main_shape(ent, where)
    return [ent, derive_archive(ent, d["archive"], where),
            derive_changelog(ent, d["changelog"], where)]


def record_fields(ent):
    """The data fields of a record: those before content_hash, in declared order."""
    names = [f.name for f in ent.fields]
    return ent.fields[:names.index("content_hash")] if "content_hash" in names else []


def hash_order(ent):
    """What the content hash covers, in order: data fields, and the geometry as None."""
    fields = record_fields(ent)
    geometry_at = (ent.geometry or {}).get("hash", 0)
    if not geometry_at and not any(f.hash for f in fields):
        return fields + ([None] if ent.geometry else [])
    placed = [(f.hash, f) for f in fields if f.hash]
    if geometry_at:
        placed.append((geometry_at, None))
    return [item for _, item in sorted(placed, key=lambda p: p[0])]


def source_order(ent):
    """The data fields read from the source file, in the order of the file's columns."""
    fields = [f for f in record_fields(ent) if f.source_column]
    placed = {f.source_at: f for f in fields if f.source_at}
    rest = iter(f for f in fields if not f.source_at)
    return [placed[n] if n in placed else next(rest) for n in range(1, len(fields) + 1)]


def _check_record(ent, where, companions):
    placed = "source_at, source_as, hash and hash_text belong to a record (record = true)"
    if not ent.record:
        for f in ent.fields:
            _expect(not (f.source_at or f.source_as or f.hash or f.hash_text),
                    f"{where}: field {f.name}", placed)
        _expect(not (ent.geometry or {}).get("hash"), where,
                "the geometry's hash position belongs to a record (record = true)")
        return
    _expect(companions, where, "a record is written into a family with companions")
    data = record_fields(ent)
    for f in ent.fields:
        if f not in data:
            _expect(not (f.source_column or f.hash or f.hash_text), f"{where}: field {f.name}",
                    "only a data field of a record has a source column or a hash position")
    _expect(data, where, "a record has data fields before content_hash")
    for f in data:
        _expect(f.kind in RECORD_KINDS, f"{where}: field {f.name}",
                f"a {f.kind} field cannot be part of a record")
    positions = [f.hash for f in data if f.hash]
    if (ent.geometry or {}).get("hash"):
        positions.append(ent.geometry["hash"])
    _expect(sorted(positions) == list(range(1, len(positions) + 1)), where,
            f"the hash positions {sorted(positions)} must run from 1 without gaps or repeats")
    sourced = [f for f in data if f.source_column]
    places = [f.source_at for f in sourced if f.source_at]
    _expect(len(set(places)) == len(places) and all(p <= len(sourced) for p in places), where,
            f"the source places {sorted(places)} repeat or lie beyond the {len(sourced)} "
            "source columns")


GEOMETRY_KINDS = ("point", "multipolygon")


def _geometry_from_decl(g, where):
    where = f"{where}: geometry"
    _expect(isinstance(g, dict), where, "give it as { kind, srid, hash }")
    _check_keys(g, ("kind", "srid", "hash"), where)
    _expect(g.get("kind") in GEOMETRY_KINDS, where,
            f"kind {g.get('kind')!r} is none of {', '.join(GEOMETRY_KINDS)}")
    _expect(isinstance(g.get("srid"), int) and g["srid"] > 0, where, "srid must be positive")
    _expect("hash" not in g or (isinstance(g["hash"], int) and g["hash"] > 0), where,
            "hash must be a positive position")
    return dict(g)


def _leading_comment(path):
    lines = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.startswith("#"):
            break
        lines.append(line[1:].strip())
    return " ".join(lines)


def _check_main_shape(ent, where):
    names = [f.name for f in ent.fields]
    _expect(names[-3:] == ["created_at", "updated_at", "deleted_at"], where,
            "a main entity ends with created_at, updated_at and deleted_at")
    _expect("content_hash" in names, where, "a main entity has its content_hash")
    _expect(source_kind(ent) is not None, where,
            "a main entity has its source field (source_file, source_sync or source_serial)")


def source_kind(main):
    names = {f.name for f in main.fields}
    if "source_serial" in names:
        return "serial"
    if "source_sync" in names:
        return "sync"
    if "source_file" in names:
        return "file"
    return None


# ---------------------------------------------------------------------------------------------
# The companions


def _template_field(name, kind, comment, **kw):
    return Field(name=name, kind=kind, comment=comment, **kw)


# Where a family's rows come from: the archive's field naming what removed a version, and the
# change log's fields naming what contained a change.
SOURCES = {
    "file": ("archived_source_file", ["source_file"]),
    "sync": ("archived_source_sync", ["source_sync"]),
    "serial": ("archived_serial", ["source_serial", "source_file"]),
}
SOURCE_FIELDS = {  # name: kind, limit, comment unless the family gives its own
    "archived_source_file": ("string", 255, "the file whose import archived the version"),
    "archived_source_sync": ("string", 50, "the sync run that archived the version"),
    "archived_serial": ("int64", 0, "SOA serial when archived"),
    "source_file": ("string", 255, "the file that contained the change"),
    "source_sync": ("string", 50, "the sync run that contained the change"),
    "source_serial": ("int64", 0, "SOA serial that triggered this change"),
}


def _source_field(name, comment=None):
    kind, limit, default_comment = SOURCE_FIELDS[name]
    return Field(name=name, kind=kind, limit=limit, optional=True, nillable=kind == "int64",
                 comment=comment or default_comment)


def derive_archive(main, spec, where):
    where = f"{where}: archive"
    _check_keys(spec, ("entity", "geom_wkt", "comments", "copy_comments", "replace", "drop",
                       "modify", "original_id_comment", "reason_comment", "source_comment",
                       "indexes"), where)
    arch = Entity(name=spec.get("entity", main.name + "Archive"), schema=main.schema,
                  table=main.table + "_archive", role="archive", family=main.name,
                  decl_file=main.decl_file,
                  comment=f"Removed or superseded versions of {main.name} rows, one row per version.")
    replace = {}
    for fd in spec.get("replace", []):
        f = _field_from_decl(fd, where)
        _expect(not f.source_column, where, f"field {f.name}: only the main entity reads a source")
        replace[f.name] = f
    drop = set(spec.get("drop", []))
    modify = {m.get("name"): m for m in spec.get("modify", [])}
    main_names = {f.name for f in main.fields}
    for name in list(replace) + list(drop) + list(modify):
        _expect(name in main_names, where, f"{name} is no field of {main.name}")

    fields = [_template_field("original_id", "int64", spec.get(
        "original_id_comment", "id of the main row whose version this is"))]
    for mf in main.fields:
        if mf.name == "deleted_at" or mf.name in drop:
            continue
        if mf.name == "content_hash" and spec.get("geom_wkt"):
            fields.append(_template_field("geom_wkt", "text", "Geometry as WKT for archive purposes",
                                          optional=True))
        if mf.name in replace:
            fields.append(replace[mf.name])
            continue
        f = copy.deepcopy(mf)
        f.unique = False
        f.source_column = ""  # archive rows are copied from the main table, never read
        if not spec.get("copy_comments", True):
            f.comment = ""
        if f.name in ("created_at", "updated_at"):
            # Whoever writes the archive row sets the archived version's own times.
            f.immutable = f.default_now = f.update_default_now = False
        m = modify.get(f.name)
        if m:
            _check_keys(m, ("name", "drop_default", "flags", "comment"), f"{where}: modify {f.name}")
            if m.get("drop_default"):
                f.default = None
            if "flags" in m:
                for flag in FLAGS:
                    setattr(f, flag, flag in m["flags"])
            if "comment" in m:
                f.comment = m["comment"]
            _check_field(f, f"{where}: field {f.name}")
        fields.append(f)
    fields.append(_template_field("archived_at", "time", "when the version was archived",
                                  default_now=True))
    fields.append(_template_field("archived_reason", "string", spec.get(
        "reason_comment", "Reason: DELETED_FROM_SOURCE, SUPERSEDED, etc."), limit=50, optional=True))
    archive_source, _ = SOURCES[source_kind(main)]
    fields.append(_source_field(archive_source, spec.get("source_comment")))
    if spec.get("comments") is False:
        for f in fields:
            f.comment = ""
    arch.fields = fields
    arch.indexes = _indexes_from_decl(spec.get("indexes", []), where)
    return arch


def derive_changelog(main, spec, where):
    where = f"{where}: changelog"
    _check_keys(spec, ("entity", "natural_key_limit", "natural_key_comment", "entity_id_comment",
                       "changed_by_comment", "source_comment", "insert", "indexes",
                       "extra_indexes", "comments"), where)
    limit = spec.get("natural_key_limit")
    _expect(isinstance(limit, int) and limit > 0, where, "natural_key_limit is required")
    log = Entity(name=spec.get("entity", main.name + "Changelog"), schema=main.schema,
                 table=main.table + "_changelog", role="changelog", family=main.name,
                 decl_file=main.decl_file,
                 comment=f"One row per insert, update or deletion of a {main.name} row.")
    fields = [
        _template_field("entity_id", "int64", spec.get(
            "entity_id_comment", "id of the main row that changed, kept after the row was archived")),
        _template_field("natural_key", "string", spec.get(
            "natural_key_comment",
            "the changed row's natural key as text, so that changes can be found after the row was deleted"),
            limit=limit, not_empty=True),
        _template_field("operation", "enum", "the kind of change",
                        values=["INSERT", "UPDATE", "DELETE"]),
        _template_field("changed_at", "time", "when the change happened", default_now=True),
        _template_field("changed_by", "string", spec.get(
            "changed_by_comment", "the system or user that made the change"), limit=100,
            optional=True),
    ]
    *others, last = SOURCES[source_kind(main)][1]
    fields += [_source_field(name) for name in others]
    fields.append(_source_field(last, spec.get("source_comment")))
    fields += [
        _template_field("old_values", "text", "previous state as JSON, for UPDATE and DELETE",
                        optional=True),
        _template_field("new_values", "text", "new state as JSON, for INSERT and UPDATE",
                        optional=True),
        _template_field("changed_fields", "json", "names of the fields that changed",
                        optional=True, json="strings"),
    ]
    for fd in spec.get("insert", []):
        fd = dict(fd)
        after = fd.pop("after", None)
        names = [f.name for f in fields]
        _expect(after in names, where, f"insert after {after!r}: no such field")
        f = _field_from_decl(fd, where)
        _expect(not f.source_column, where, f"field {f.name}: only the main entity reads a source")
        fields.insert(names.index(after) + 1, f)
    if spec.get("comments") is False:
        for f in fields:
            f.comment = ""
    log.fields = fields
    default_indexes = [["natural_key"], ["changed_at"], ["entity_id"], ["operation"]]
    log.indexes = _indexes_from_decl(spec.get("indexes", default_indexes), where)
    log.indexes += _indexes_from_decl(spec.get("extra_indexes", []), where)
    return log


# ---------------------------------------------------------------------------------------------
# The whole model


def resolve_edges(by_name):
    """Completes each edge with its relation and the foreign-key column that carries it.

    An edge is declared on its owner ("to") and may be referenced back from its target ("from",
    naming the owner's edge in ref). The column lies in the target's table and is named after the
    owner and its edge: one-to-many (the back reference is the many-to-one side) and one-to-one.
    """
    for ent in by_name.values():
        for e in ent.edges:
            where = f"{ent.decl_file}: {ent.name}: edge {e.name}"
            _expect(e.target in by_name, where, f"unknown entity {e.target}")
            if e.inverse:
                owner, to_edge = by_name[e.target], None
                to_edge = next((x for x in owner.edges if x.name == e.ref and not x.inverse), None)
                _expect(to_edge is not None and to_edge.target == ent.name, where,
                        f"{e.target} has no edge {e.ref} to {ent.name}")
                back = e
            else:
                owner, to_edge = ent, e
                backs = [x for x in by_name[e.target].edges
                         if x.inverse and x.target == ent.name and x.ref == e.name]
                _expect(len(backs) == 1, where, "every edge here has exactly one back reference")
                back = backs[0]
                e.ref = back.name
            _expect(back.unique, where, "the back reference of an edge is unique (many-to-many "
                    "and foreign keys on the owner's side are not supported)")
            holder = by_name[to_edge.target]
            e.column = owner.label + "_" + to_edge.name
            e.column_owner = holder.name
            if to_edge.unique:
                e.relation = "O2O"
            else:
                e.relation = "M2O" if e.inverse else "O2M"


def load_model(decl_dir):
    decl_dir = Path(decl_dir)
    files = sorted(decl_dir.glob("*.toml"))
    if not files:
        raise DeclError(f"{decl_dir}: no entity declarations (*.toml)")
    entities = []
    for path in files:
        entities += load_declaration(path)
    by_name = {}
    for ent in entities:
        if ent.name in by_name:
            raise DeclError(f"{ent.decl_file}: entity {ent.name} is declared twice")
        by_name[ent.name] = ent
    resolve_edges(by_name)
    tables = {}
    for ent in entities:
        key = (ent.schema, ent.table)
        _expect(key not in tables, ent.decl_file, f"table {ent.schema}.{ent.table} of "
                f"{ent.name} is also the table of {tables.get(key)}")
        tables[key] = ent.name
        _check_entity(ent, by_name)
    # Entity order: byte-wise ascending names.
    return sorted(entities, key=lambda e: e.name.encode())


def table_columns(ent):
    """The names of the table's columns: id, the fields, then the edge columns it holds."""
    return ["id"] + [f.name for f in ent.fields] + ent.foreign_keys()


def _check_entity(ent, by_name):
    where = f"{ent.decl_file}: {ent.name}"
    names = [f.name for f in ent.fields]
    _expect(len(set(names)) == len(names), where, "field names repeat")
    _expect("id" not in names, where, "id is given to every entity and never declared")
    for f in ent.fields:
        _expect(camel(f.name) not in ("ID", "Edges"), where, f"field {f.name}: reserved member name")
    source_columns = [f.source_column for f in ent.fields if f.source_column]
    _expect(len(set(source_columns)) == len(source_columns), where,
            "two fields name the same source_column")
    columns = table_columns(ent)
    seen = set()
    for idx in ent.indexes:
        for c in idx.columns:
            _expect(c in columns, where, f"index on unknown column {c}")
        name = ent.index_name(idx)
        _expect(name not in seen, where, f"index {name} declared twice")
        _expect(len(name) <= MAX_IDENTIFIER, where, f"index name {name} is too long")
        seen.add(name)
    for f in ent.fields:
        if f.unique:
            _expect(len(f"{ent.table}_{f.name}_key") <= MAX_IDENTIFIER, where,
                    f"unique index of {f.name} has too long a name")
    if ent.role == "archive":
        main = by_name[ent.family]
        for f in ent.fields:
            mf = main.field(f.name)
            if mf is not None and mf.kind == "string" and f.kind == "string":
                _expect(f.size >= mf.size, where,
                        f"column {f.name} is narrower than in {main.name}")
