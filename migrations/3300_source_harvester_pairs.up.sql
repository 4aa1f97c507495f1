-- One assignment per harvester and source: a unique key over the pair, so
-- that two assignments made at the same moment cannot both be stored (the
-- second is refused as already assigned). Assignments are deleted outright,
-- so the key allows assigning the harvester again after its removal. Pairs
-- already stored twice keep their oldest row (by created_at, then id).
DELETE later FROM source_harvesters later
    JOIN source_harvesters earlier
      ON earlier.source_id = later.source_id AND earlier.harvester_id = later.harvester_id
     AND (earlier.created_at < later.created_at OR (earlier.created_at = later.created_at AND earlier.id < later.id));

ALTER TABLE source_harvesters
    DROP KEY idx_source_harvesters_source,
    ADD UNIQUE KEY uq_source_harvesters_pair (source_id, harvester_id);
