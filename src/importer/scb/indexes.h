// The secondary indexes of scb.foretag (every declared index but the unique key), which a bulk
// load may drop for its run and must put back exactly as the migrations made them. Taken from
// the entity's table definition, so that an index declared later is dropped and restored too.
#pragma once

#include <string>
#include <vector>

namespace dv::importer::scb {

struct SecondaryIndex {
  std::string name;  // scbforetag_content_hash
  std::string drop;  // DROP INDEX IF EXISTS "scb"."scbforetag_content_hash"
  // CREATE INDEX IF NOT EXISTS "scbforetag_content_hash" ON "scb"."foretag" USING btree
  // ("content_hash"): a restore that runs twice, or after a failed drop, changes nothing.
  std::string create;
};

// In declaration order: content_hash, kommun_kod, juridisk_form, sni_kod_1, deleted_at.
std::vector<SecondaryIndex> SecondaryIndexes();

}  // namespace dv::importer::scb
