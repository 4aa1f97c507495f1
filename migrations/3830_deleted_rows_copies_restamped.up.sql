-- This server's copies that an edit showed live while their own rows were
-- deleted (a logyard's form saved after its deletion; a source's, in a race
-- with its deletion) take their rows' deletion again, stamped now, so every
-- partner's next pull brings it and its copy ends deleted as the row is.
-- Registered in sync_writes (held by this connection's named lock) like every
-- write of published rows, so no answer's cursor passes the stamp before the
-- rows are written.
SET @holder = CONCAT('vd.migration.3830.', CONNECTION_ID());
DO GET_LOCK(@holder, 30);
INSERT INTO sync_writes (holder, stamp) VALUES (@holder, UNIX_TIMESTAMP());
SET @stamp = UNIX_TIMESTAMP();

UPDATE shared_source_logyards c
  JOIN source_logyards l ON l.id = c.id AND l.source_id = c.source_id
   SET c.deleted_at = l.deleted_at, c.updated_at = @stamp
 WHERE c.deleted_at = 0 AND l.deleted_at <> 0
   AND c.federation_id IN (SELECT id FROM federation_access_tokens);

UPDATE shared_sources c
  JOIN sources s ON s.id = c.id
   SET c.deleted_at = s.deleted_at, c.updated_at = @stamp
 WHERE c.deleted_at = 0 AND s.deleted_at <> 0
   AND c.federation_id IN (SELECT id FROM federation_access_tokens);

DELETE FROM sync_writes WHERE holder = @holder;
DO RELEASE_LOCK(@holder);
