-- The entries of writes in flight are held in memory: an entry is made and
-- removed outside the write's transaction, so as an InnoDB row it cost every
-- write a second commit, flushed to the log, for a row that means nothing
-- once the database restarts (no write is in flight then).
ALTER TABLE sync_writes ENGINE=MEMORY;
