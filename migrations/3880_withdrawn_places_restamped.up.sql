-- This server's places that were unshared while partners held their client
-- links: their copies' deletion is handed out once more, stamped now, so
-- that every partner's next pull brings it and the partner forgets what the
-- place carried (its links, their certificates, the clients that the place
-- alone named and their certificates), as a partner pulling from scratch
-- never holds it. The copies of those places' clients that the transporters
-- list hands out go with them, so that a partner keeps them as that list has
-- them. Registered like every write of published rows: the mark of this
-- connection's row of sync_writers, in flight until the commit, holds every
-- answer's cursor below the stamp until the rows are written.
SET @holder = CONCAT('vd.migration.3880.', CONNECTION_ID());
START TRANSACTION;
INSERT INTO sync_writers (holder, seq, stamp) VALUES (CONVERT(@holder USING ascii), 1, UNIX_TIMESTAMP());
SET @stamp = UNIX_TIMESTAMP();

UPDATE shared_clients c
  JOIN shared_destination_clients l ON l.client_id = c.id AND l.federation_id = c.federation_id
  JOIN shared_destinations d ON d.id = l.destination_id AND d.federation_id = l.federation_id
   SET c.updated_at = @stamp
 WHERE d.deleted_at <> 0 AND d.federation_id IN (SELECT id FROM federation_access_tokens)
   AND EXISTS (SELECT 1 FROM partner_type p WHERE p.client_id = c.id AND p.type = 2);

UPDATE shared_destinations d SET d.updated_at = @stamp
 WHERE d.deleted_at <> 0 AND d.federation_id IN (SELECT id FROM federation_access_tokens)
   AND EXISTS (SELECT 1 FROM shared_destination_clients l
                WHERE l.destination_id = d.id AND l.federation_id = d.federation_id);

DELETE FROM sync_writers WHERE holder = CONVERT(@holder USING ascii) COLLATE ascii_bin;
COMMIT;
