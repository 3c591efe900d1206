-- What the statistics office's API syncs keep besides the entity tables.
--
-- scb.sync_progress: one row per organisation-number prefix whose batch a sync has written
-- completely, per kind of sync ('foretag', 'arbetsstalle'). A run without --resume clears its
-- kind's rows first; a run with --resume skips the prefixes recorded, so an interrupted run goes
-- on where it stopped.
CREATE TABLE scb.sync_progress (
    sync_type character varying(20) NOT NULL,
    prefix character varying(12) NOT NULL,
    record_count integer NOT NULL,
    completed_at timestamp with time zone NOT NULL DEFAULT now(),
    CONSTRAINT sync_progress_pkey PRIMARY KEY (sync_type, prefix)
);

-- Soft deletion of a company or workplace that a complete API walk no longer returned.
--
-- scb.archive_foretag_api_soft_delete(pe_org_nr, reason, sync id) and
-- scb.archive_arbetsstalle_soft_delete(cfar_nr, reason, sync id) take the active row with that
-- key, copy every column of it to the family's archive (archived_reason and
-- archived_source_sync from the arguments), record a DELETE change row whose old_values hold the
-- row's last content hash as {"content_hash":"<hash>"} and set the row's deleted_at, all at one
-- time (the transaction's). Each returns true when it did so and false when there was no active
-- row (never stored, or already soft-deleted): calling it twice deletes once. The row is locked
-- first, so two runs racing over the same key archive it once.

CREATE FUNCTION scb.archive_foretag_api_soft_delete(
    p_key text,
    p_reason text,
    p_source_sync text
) RETURNS boolean
LANGUAGE plpgsql
AS $$
DECLARE
    r scb.foretag_api%ROWTYPE;
BEGIN
    SELECT * INTO r
    FROM scb.foretag_api
    WHERE pe_org_nr = p_key AND deleted_at IS NULL
    FOR UPDATE;
    IF NOT FOUND THEN
        RETURN false;
    END IF;

    INSERT INTO scb.foretag_api_archive (
        original_id,
        pe_org_nr, org_nr, foretagsnamn, juridisk_form_kod, juridisk_form_text,
        foretagsstatus_kod, foretagsstatus_text, registrerad_skv_kod, registrerad_skv_text,
        co_adress, post_adress, post_nr, post_ort, sateskommun_kod, sateskommun_text,
        sateslan_kod, sateslan_text, antal_arbetsstallen, storleksklass_kod, storleksklass_text,
        sni_koder, startdatum, slutdatum, registreringsdatum, reklam_kod, reklam_text,
        export_import_markering, omsattning_ar, storleksklass_oms_kod, storleksklass_oms_text,
        agarkategori_kod, agarkategori_text, telefon, epost, privat_publikt_kod,
        privat_publikt_text, arbetsgivarstatus_kod, arbetsgivarstatus_text, momsstatus_kod,
        momsstatus_text, fskattstatus_kod, fskattstatus_text, bolagsstatus_kod,
        bolagsstatus_text, antal_firmor, firma, sektor_kod, sektor_text, storleksklass_sme_kod,
        storleksklass_sme_text, andel_kvinna, andel_man, agarland_kod, agarland_text, agarnamn,
        utlandskt_agande_kod, utlandskt_agande_text, content_hash, source_sync, created_at,
        updated_at,
        archived_at, archived_reason, archived_source_sync)
    VALUES (
        r.id,
        r.pe_org_nr, r.org_nr, r.foretagsnamn, r.juridisk_form_kod, r.juridisk_form_text,
        r.foretagsstatus_kod, r.foretagsstatus_text, r.registrerad_skv_kod,
        r.registrerad_skv_text, r.co_adress, r.post_adress, r.post_nr, r.post_ort,
        r.sateskommun_kod, r.sateskommun_text, r.sateslan_kod, r.sateslan_text,
        r.antal_arbetsstallen, r.storleksklass_kod, r.storleksklass_text, r.sni_koder,
        r.startdatum, r.slutdatum, r.registreringsdatum, r.reklam_kod, r.reklam_text,
        r.export_import_markering, r.omsattning_ar, r.storleksklass_oms_kod,
        r.storleksklass_oms_text, r.agarkategori_kod, r.agarkategori_text, r.telefon, r.epost,
        r.privat_publikt_kod, r.privat_publikt_text, r.arbetsgivarstatus_kod,
        r.arbetsgivarstatus_text, r.momsstatus_kod, r.momsstatus_text, r.fskattstatus_kod,
        r.fskattstatus_text, r.bolagsstatus_kod, r.bolagsstatus_text, r.antal_firmor, r.firma,
        r.sektor_kod, r.sektor_text, r.storleksklass_sme_kod, r.storleksklass_sme_text,
        r.andel_kvinna, r.andel_man, r.agarland_kod, r.agarland_text, r.agarnamn,
        r.utlandskt_agande_kod, r.utlandskt_agande_text, r.content_hash, r.source_sync,
        r.created_at, r.updated_at,
        now(), p_reason, p_source_sync);

    INSERT INTO scb.foretag_api_changelog (
        entity_id, natural_key, operation, changed_at, changed_by, source_sync, old_values)
    VALUES (
        r.id, r.pe_org_nr, 'DELETE', now(), 'scbapi_foretag_sync', p_source_sync,
        format('{"content_hash":"%s"}', r.content_hash));

    UPDATE scb.foretag_api SET deleted_at = now() WHERE id = r.id;
    RETURN true;
END
$$;

CREATE FUNCTION scb.archive_arbetsstalle_soft_delete(
    p_key text,
    p_reason text,
    p_source_sync text
) RETURNS boolean
LANGUAGE plpgsql
AS $$
DECLARE
    r scb.arbetsstalle%ROWTYPE;
BEGIN
    SELECT * INTO r
    FROM scb.arbetsstalle
    WHERE cfar_nr = p_key AND deleted_at IS NULL
    FOR UPDATE;
    IF NOT FOUND THEN
        RETURN false;
    END IF;

    INSERT INTO scb.arbetsstalle_archive (
        original_id,
        cfar_nr, pe_org_nr, org_nr, foretagsnamn, benamning, co_adress, post_adress, post_nr,
        post_ort, besoks_adress, besoks_post_ort, besoks_post_nr, kommun_kod, kommun_text,
        lan_kod, lan_text, arbetsstallestatus_kod, arbetsstallestatus_text, storleksklass_kod,
        storleksklass_text, hjalpverksamhet, huvudarbetsstalle_eu, arbetsstalletyp_kod,
        arbetsstalletyp_text, sni_koder, startdatum, slutdatum, reklam_kod, reklam_text,
        telefon, epost, storleksklass_sme_kod, storleksklass_sme_text, rutor_nordkoord_rt90,
        rutor_nordkoord_sweref99, rutor_ostkoord_rt90, rutor_ostkoord_sweref99,
        adress_nordkoord_rt90, adress_nordkoord_sweref99, adress_ostkoord_rt90,
        adress_ostkoord_sweref99, ortstyp_kod, ortstyp_text, tatortskod, tatortsnamn,
        content_hash, source_sync, created_at, updated_at,
        archived_at, archived_reason, archived_source_sync)
    VALUES (
        r.id,
        r.cfar_nr, r.pe_org_nr, r.org_nr, r.foretagsnamn, r.benamning, r.co_adress,
        r.post_adress, r.post_nr, r.post_ort, r.besoks_adress, r.besoks_post_ort,
        r.besoks_post_nr, r.kommun_kod, r.kommun_text, r.lan_kod, r.lan_text,
        r.arbetsstallestatus_kod, r.arbetsstallestatus_text, r.storleksklass_kod,
        r.storleksklass_text, r.hjalpverksamhet, r.huvudarbetsstalle_eu, r.arbetsstalletyp_kod,
        r.arbetsstalletyp_text, r.sni_koder, r.startdatum, r.slutdatum, r.reklam_kod,
        r.reklam_text, r.telefon, r.epost, r.storleksklass_sme_kod, r.storleksklass_sme_text,
        r.rutor_nordkoord_rt90, r.rutor_nordkoord_sweref99, r.rutor_ostkoord_rt90,
        r.rutor_ostkoord_sweref99, r.adress_nordkoord_rt90, r.adress_nordkoord_sweref99,
        r.adress_ostkoord_rt90, r.adress_ostkoord_sweref99, r.ortstyp_kod, r.ortstyp_text,
        r.tatortskod, r.tatortsnamn, r.content_hash, r.source_sync, r.created_at, r.updated_at,
        now(), p_reason, p_source_sync);

    INSERT INTO scb.arbetsstalle_changelog (
        entity_id, natural_key, operation, changed_at, changed_by, source_sync, old_values)
    VALUES (
        r.id, r.cfar_nr, 'DELETE', now(), 'scbapi_arbetsstalle_sync', p_source_sync,
        format('{"content_hash":"%s"}', r.content_hash));

    UPDATE scb.arbetsstalle SET deleted_at = now() WHERE id = r.id;
    RETURN true;
END
$$;
