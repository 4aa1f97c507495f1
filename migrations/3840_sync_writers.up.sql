-- Writes in flight whose rows peers pull by cursor, one row per writing
-- connection: a write raises its row's `seq` and sets `stamp` to the
-- database's time inside its own transaction, before it stamps anything.
-- Until the write commits (or rolls back) the row's latest version differs
-- from its committed one, and a reader that sees both knows the write in
-- flight; a connection that is gone has its transaction rolled back, so its
-- row shows nothing in flight. Writers touch only their own rows: no lock
-- and no commit is shared between them. `holder` names the named lock the
-- connection holds while it lives, so rows of connections gone are removed.
CREATE TABLE sync_writers (
    holder VARCHAR(64) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
    seq BIGINT UNSIGNED NOT NULL,
    stamp BIGINT NOT NULL,
    PRIMARY KEY (holder)
) ENGINE=InnoDB;
