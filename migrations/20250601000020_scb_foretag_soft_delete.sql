-- Soft deletion of an enterprise that the statistics office's bulk file no longer holds.
--
-- scb.archive_foretag_soft_delete(pe_org_nr, reason, source_file) takes the active row of
-- scb.foretag with that number, copies it to scb.foretag_archive (archived_reason and
-- archived_source_file from its arguments), records a DELETE change row whose old_values hold
-- the row's last content hash as {"content_hash":"<hash>"} (the form of the importer's UPDATE
-- rows) and sets the row's deleted_at, all at one time (the transaction's). It returns
-- true when it did so and false when there was no active row (never stored, or already
-- soft-deleted): calling it twice deletes once. The row is locked first, so two imports
-- racing over the same number archive it once.
--
-- The five secondary indexes that a bulk load drops and re-creates (scbforetag_content_hash,
-- scbforetag_kommun_kod, scbforetag_juridisk_form, scbforetag_sni_kod_1,
-- scbforetag_deleted_at) are created with the table from the entity declarations.

CREATE FUNCTION scb.archive_foretag_soft_delete(
    p_pe_org_nr text,
    p_reason text,
    p_source_file text
) RETURNS boolean
LANGUAGE plpgsql
AS $$
DECLARE
    r scb.foretag%ROWTYPE;
BEGIN
    SELECT * INTO r
    FROM scb.foretag
    WHERE pe_org_nr = p_pe_org_nr AND deleted_at IS NULL
    FOR UPDATE;
    IF NOT FOUND THEN
        RETURN false;
    END IF;

    INSERT INTO scb.foretag_archive (
        original_id, pe_org_nr, namn, foretagsnamn, juridisk_form, ftgstat, jestat,
        sni_kod_1, sni_kod_2, sni_kod_3, sni_kod_4, sni_kod_5, storleksklass_anstallda,
        gatuadress, co_adress, postnr, postort, lan_kod, kommun_kod, momsreg, f_skatt,
        arbetsgivarreg, reklamsparr, reg_datum, content_hash, source_file, created_at,
        updated_at, archived_at, archived_reason, archived_source_file)
    VALUES (
        r.id, r.pe_org_nr, r.namn, r.foretagsnamn, r.juridisk_form, r.ftgstat, r.jestat,
        r.sni_kod_1, r.sni_kod_2, r.sni_kod_3, r.sni_kod_4, r.sni_kod_5, r.storleksklass_anstallda,
        r.gatuadress, r.co_adress, r.postnr, r.postort, r.lan_kod, r.kommun_kod, r.momsreg, r.f_skatt,
        r.arbetsgivarreg, r.reklamsparr, r.reg_datum, r.content_hash, r.source_file, r.created_at,
        r.updated_at, now(), p_reason, p_source_file);

    INSERT INTO scb.foretag_changelog (
        entity_id, natural_key, operation, changed_at, changed_by, source_file, old_values)
    VALUES (
        r.id, r.pe_org_nr, 'DELETE', now(), 'scb-import', p_source_file,
        format('{"content_hash":"%s"}', r.content_hash));

    UPDATE scb.foretag SET deleted_at = now() WHERE id = r.id;
    RETURN true;
END
$$;
