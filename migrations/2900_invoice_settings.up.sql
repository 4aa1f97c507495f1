-- The company's waybill settings: one row, made here and never inserted or
-- deleted by the server.
CREATE TABLE IF NOT EXISTS invoice_settings (
    id                          VARCHAR(64) NOT NULL,
    mother_department_invoices  BOOLEAN     NOT NULL DEFAULT FALSE,
    allow_join_invoices         BOOLEAN     NOT NULL DEFAULT FALSE,
    updated_at                  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO invoice_settings (id, mother_department_invoices, allow_join_invoices, updated_at)
SELECT 'invoice-settings', FALSE, FALSE, 0 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM invoice_settings);
