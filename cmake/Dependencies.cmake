# Every third-party library, found once, as an imported target named dep::<name>.
# All come from Debian bookworm -dev packages (see scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(dv_pkg name module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${module})
  add_library(dep::${name} ALIAS PkgConfig::${name})
endfunction()

dv_pkg(pq libpq)
dv_pkg(sqlite3 sqlite3)
dv_pkg(curl libcurl)
dv_pkg(yamlcpp yaml-cpp)
dv_pkg(json nlohmann_json)
dv_pkg(toml tomlplusplus)   # compiled library: its flags select the shared-library mode
dv_pkg(fmt fmt)
dv_pkg(re2 re2)
dv_pkg(openssl openssl)
dv_pkg(xxhash libxxhash)
dv_pkg(zip libzip)
dv_pkg(zlib zlib)
dv_pkg(ldns ldns)
dv_pkg(zscanner libzscanner)   # Knot DNS's zone-file scanner (libknot-dev)
dv_pkg(gumbo gumbo)
dv_pkg(pugixml pugixml)
dv_pkg(gmp gmp)

if(DORVELANTH_TESTS)
  dv_pkg(httplib cpp-httplib)   # test servers only; its flags fix the class layout
  find_package(GTest REQUIRED)
endif()
if(DORVELANTH_BENCH)
  find_package(benchmark QUIET)
endif()
