-- The zone mirroring finds a zone's live records by natural-key hash (the record-by-record
-- lookups, the diffs' joins and their repeat checks), never its soft-deleted ones: the index
-- holds live rows only, so it stays the size of the zones however much history they gather.
DROP INDEX IF EXISTS dns.dnsrecord_zone_id_nk_hash;
CREATE INDEX dnsrecord_zone_id_nk_hash_live ON dns.records (zone_id, nk_hash) WHERE deleted_at IS NULL;
