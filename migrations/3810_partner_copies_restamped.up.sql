-- Changes that partners' copies never received from earlier builds, handed
-- out once more: their rows are stamped now, so every partner's next pull
-- brings them and its copy ends as this server holds the rows. Registered
-- in sync_writes (held by this connection's named lock) like every write of
-- published rows, so no answer's cursor passes the stamp before the rows
-- are written.
SET @holder = CONCAT('vd.migration.3810.', CONNECTION_ID());
DO GET_LOCK(@holder, 30);
INSERT INTO sync_writes (holder, stamp) VALUES (@holder, UNIX_TIMESTAMP());
SET @stamp = UNIX_TIMESTAMP();

-- A source's codes that share a number (compared trimmed and without case):
-- its change set sent one of them, often a live code that hid the deletion
-- of another; and the codes without a number, which it never sent.
UPDATE source_eudr_codes e
  JOIN (SELECT source_id, LOWER(TRIM(eudr_nr)) AS nr FROM source_eudr_codes
        GROUP BY source_id, LOWER(TRIM(eudr_nr)) HAVING COUNT(*) > 1) shared_number
    ON shared_number.source_id = e.source_id AND shared_number.nr = LOWER(TRIM(e.eudr_nr))
   SET e.updated_at = @stamp;
UPDATE source_eudr_codes SET updated_at = @stamp WHERE TRIM(eudr_nr) = '';

-- Live rate versions cut short by a later version of their name (ending the
-- day before it starts) since they were last stamped.
UPDATE rates cut_version
  JOIN rates later_version
    ON later_version.name = cut_version.name AND later_version.id <> cut_version.id AND later_version.deleted_at = 0
   AND later_version.date_from - 86400 = cut_version.date_to AND later_version.created_at > cut_version.updated_at
   SET cut_version.updated_at = @stamp
 WHERE cut_version.deleted_at = 0;

-- The published copies of clients that held the transporter type once and
-- hold it no longer: the transporters list now hands them out deleted.
UPDATE shared_clients c SET c.updated_at = @stamp
 WHERE c.id IN (SELECT id FROM clients)
   AND EXISTS (SELECT 1 FROM partner_type p WHERE p.client_id = c.id AND p.type = 2)
   AND NOT EXISTS (SELECT 1 FROM partner_type p WHERE p.client_id = c.id AND p.type = 2 AND p.deleted_at = 0);

DELETE FROM sync_writes WHERE holder = @holder;
DO RELEASE_LOCK(@holder);
