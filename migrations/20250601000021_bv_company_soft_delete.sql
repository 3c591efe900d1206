-- Soft deletion of a company that the company register's bulk file no longer holds.
--
-- bolagsverket.archive_company_soft_delete(org_nr, namnskyddslopnummer, reason, source_file)
-- takes the active rows of bolagsverket.companies with that organisation number and
-- name-protection number (NULL stands for a row without one: NULL or 0), copies each to
-- bolagsverket.companies_archive (the whole list of names as organisationsnamn, archived_reason
-- and archived_source_file from its arguments), records a DELETE change row whose old_values
-- hold the row's last content hash as {"content_hash":"<hash>"} and sets the row's deleted_at,
-- all at one time (the transaction's). It returns true when it soft-deleted a row and false
-- when there was no active row (never stored, or already soft-deleted): calling it twice
-- deletes once. The rows are locked first, so two imports racing over the same company
-- archive it once.
--
-- The secondary indexes that a bulk load drops and re-creates (bvcompany_content_hash,
-- bvcompany_organisationsform, bvcompany_avregistreringsdatum) are created with the table from
-- the entity declarations; the bulk load puts them back under these names.

CREATE FUNCTION bolagsverket.archive_company_soft_delete(
    p_org_nr text,
    p_namnskyddslopnummer bigint,
    p_reason text,
    p_source_file text
) RETURNS boolean
LANGUAGE plpgsql
AS $$
DECLARE
    r bolagsverket.companies%ROWTYPE;
    found_any boolean := false;
BEGIN
    FOR r IN
        SELECT * FROM bolagsverket.companies
        WHERE org_nr = p_org_nr
          AND deleted_at IS NULL
          AND CASE WHEN p_namnskyddslopnummer IS NULL
                   THEN coalesce(namnskyddslopnummer, 0) = 0
                   ELSE namnskyddslopnummer = p_namnskyddslopnummer END
        ORDER BY id
        FOR UPDATE
    LOOP
        INSERT INTO bolagsverket.companies_archive (
            original_id, org_nr, id_type, namnskyddslopnummer, registreringsland,
            organisationsnamn, organisationsform, avregistreringsdatum, avregistreringsorsak_kod,
            avregistreringsorsak_text, avveckling_omstrukturering, registreringsdatum,
            verksamhetsbeskrivning, utdelningsadress, co_adress, postnummer, postort, land,
            content_hash, source_file, created_at, updated_at, archived_at, archived_reason,
            archived_source_file)
        VALUES (
            r.id, r.org_nr, r.id_type, r.namnskyddslopnummer, r.registreringsland,
            r.organisationsnamn_alla, r.organisationsform, r.avregistreringsdatum,
            r.avregistreringsorsak_kod, r.avregistreringsorsak_text, r.avveckling_omstrukturering,
            r.registreringsdatum, r.verksamhetsbeskrivning, r.utdelningsadress, r.co_adress,
            r.postnummer, r.postort, r.land, r.content_hash, r.source_file, r.created_at,
            r.updated_at, now(), p_reason, p_source_file);

        INSERT INTO bolagsverket.companies_changelog (
            entity_id, natural_key, operation, changed_at, changed_by, source_file, old_values)
        VALUES (
            r.id, r.org_nr, 'DELETE', now(), 'bv_bulk_import', p_source_file,
            format('{"content_hash":"%s"}', r.content_hash));

        UPDATE bolagsverket.companies SET deleted_at = now() WHERE id = r.id;
        found_any := true;
    END LOOP;
    RETURN found_any;
END
$$;
