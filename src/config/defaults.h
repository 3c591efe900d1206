// Every configuration key's built-in default.
#pragma once

namespace dv::config {

// The database the program uses when nothing else is configured: the project's local
// PostGIS on port 23432, user and database "dorvelanth", no password (the PostgreSQL client
// takes one from PGPASSWORD or the password file), unqualified names resolved in the
// program's schemas.
inline constexpr const char* kDefaultDatabaseURL =
    "postgres://dorvelanth@localhost:23432/dorvelanth?sslmode=disable&search_path=dorvelanth,"
    "lantmateriet,scb,bolagsverket,public";

// Registers the built-in default of every key in the process-wide configuration store.
void SetDefaults();

}  // namespace dv::config
