-- The end of a publishing write of one statement sent in one round trip:
-- START TRANSACTION, the statement (its rows stamped `at`, the second the
-- writer predicts this end to run in) and
-- CALL sync_writer_end_at(ROW_COUNT(), at) go together, before any answer is
-- read.
--
-- A statement that changed a row is marked here, right before its commit:
-- the connection's row of `sync_writers` (named by the session's
-- @life_lock) takes a new `seq` and the database's time, as with
-- sync_writer_mark(). The write commits only where the time read once the
-- mark is made is still in the second `at`: its mark, its stamp and its
-- commit then fall in one second, so the stamp is no earlier than the mark
-- and no later than the commit, as a stamp read after the mark would be.
-- Otherwise it rolls back, the mark with the rest. A statement that changed
-- nothing, or failed, ends there without marking anything, and its rollback
-- writes nothing to the database's log. A write that changed rows and rolled
-- back (the second passed, or its connection has no row yet) is to be written
-- again, its mark first and its stamp read after it.
--
-- Where the statement changed a row, answers one row: 1 committed or 2 to be
-- written again, and the database's time, to the microsecond, read once the
-- mark was made (by which the writer predicts the next stamp); a rollback of
-- nothing answers no row. A failure on the way rolls the transaction back
-- before it is reported.
CREATE PROCEDURE sync_writer_end_at(IN changed BIGINT, IN at BIGINT)
BEGIN
  DECLARE marked BIGINT;
  DECLARE now_at DECIMAL(20, 6);
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;
  IF changed > 0 THEN
    UPDATE sync_writers SET seq = seq + 1, stamp = UNIX_TIMESTAMP()
      WHERE holder = CONVERT(@life_lock USING ascii) COLLATE ascii_bin;
    SET marked = ROW_COUNT(), now_at = UNIX_TIMESTAMP(NOW(6));
    IF marked = 1 AND FLOOR(now_at) = at THEN
      COMMIT;
      SELECT 1, now_at;
    ELSE
      ROLLBACK;
      SELECT 2, now_at;
    END IF;
  ELSE
    ROLLBACK;
  END IF;
END;
