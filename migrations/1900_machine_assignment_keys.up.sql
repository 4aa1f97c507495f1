-- The operators' views look machine assignments up by the machine.
ALTER TABLE source_harvesters ADD KEY idx_source_harvesters_harvester (harvester_id);
ALTER TABLE source_forwarders ADD KEY idx_source_forwarders_forwarder (forwarder_id, source_id);
