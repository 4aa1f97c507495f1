-- The night that the nightly jobs last ran for (the Unix time of that night's
-- planned start), one row per set of jobs. Several server processes on one
-- database each wake for the night; the first to claim it runs the jobs, the
-- others find the night claimed and leave it.
CREATE TABLE IF NOT EXISTS nightly_job_runs (
    job         VARCHAR(64) NOT NULL,
    night       BIGINT      NOT NULL DEFAULT 0,
    started_at  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (job)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
