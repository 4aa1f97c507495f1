-- Writes in flight whose rows peers pull by cursor: each such write adds its
-- row before it writes (autocommit), with the database's time then, and
-- removes it when its transaction commits. `holder` names a named lock that
-- the writing connection holds for as long as it lives: a row whose lock is
-- free is left by a connection that is gone. An answer's cursor never passes
-- the oldest stamp of a live row.
CREATE TABLE sync_writes (
    id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    holder VARCHAR(64) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
    stamp BIGINT NOT NULL,
    PRIMARY KEY (id)
) ENGINE=InnoDB;
