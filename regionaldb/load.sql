-- Replaces the stand-in's patients with those of a registry: the registry's rows arrive on
-- standard input as CSV (PatientId as 32 hex digits, LastName, FirstName, FatherName, Sex, Birthday,
-- SNILS, PolicyOmsNumber, Address, Phone; see registry_rows.sql). What only the regional system knows (documents, the structured
-- address, further contacts) is derived from the md5 of the patient's id, so the same registry
-- always gives the same stand-in, and the uncommon shapes of real data are spread among the rows:
-- no document series, no issuer, issue dates with a time of day, a place without its type, no
-- address, no contacts.
\set ON_ERROR_STOP 1
-- Room to sort and hold the staging rows in memory (a million patients take about 200 MB).
SET temp_buffers = '1GB';
SET work_mem = '512MB';
SET maintenance_work_mem = '512MB';
SET client_min_messages = warning;
BEGIN;

CREATE TEMP TABLE reg (
    PatientId       text,
    LastName        text,
    FirstName       text,
    FatherName      text,
    Sex             text,
    Birthday        text,
    SNILS           text,
    PolicyOmsNumber text,
    Address         text,
    Phone           text
) ON COMMIT DROP;

\copy reg FROM pstdin WITH (FORMAT csv)

-- Emptied in this transaction, the tables are refilled without WAL (wal_level=minimal) and the
-- old rows stay visible to readers until the commit.
TRUNCATE ZERMO.T_PATIENT, ZERMO.T_PATIENT_ADDRESS, ZERMO.T_PATIENT_CONTACT;

CREATE TEMP TABLE g ON COMMIT DROP AS
SELECT row_number() OVER () AS n, s.*,
       ('x' || substr(s.m, 1, 8))::bit(32)::bigint AS h1,
       ('x' || substr(s.m, 9, 8))::bit(32)::bigint AS h2,
       ('x' || substr(s.m, 17, 8))::bit(32)::bigint AS h3,
       ('x' || substr(s.m, 25, 8))::bit(32)::bigint AS h4
FROM (
    SELECT DISTINCT ON (v.id) v.*, md5(v.id::text) AS m
    FROM (
        SELECT r.PatientId::uuid AS id,
               nullif(btrim(r.LastName), '') AS LastName,
               nullif(btrim(r.FirstName), '') AS FirstName,
               nullif(btrim(r.FatherName), '') AS FatherName,
               CASE upper(btrim(r.Sex)) WHEN 'М' THEN 10301 WHEN 'Ж' THEN 10302 END AS Sex,
               nullif(r.Birthday, '')::date AS Birthday,
               nullif(btrim(r.SNILS), '') AS SNILS,
               nullif(btrim(r.PolicyOmsNumber), '') AS PolicyOmsNumber,
               coalesce(r.Phone, '') AS Phone
        FROM reg r
    ) v
    ORDER BY v.id
) s;

SELECT (SELECT count(*) FROM reg) - (SELECT count(*) FROM g) AS repeated,
       (SELECT count(*) FROM reg) > (SELECT count(*) FROM g) AS any_repeated \gset
\if :any_repeated
\echo 'Rows whose patient id came before, not loaded:' :repeated
\endif

-- Addresses: half the patients live in Kurgan, the rest spread over the other places (place 8 has
-- no type); one in 97 has no address at all; village houses have no flat.
INSERT INTO ZERMO.T_PATIENT_ADDRESS (AddressID, City, Street, House, Flat)
SELECT g.n, c.city, 1 + (g.h2 / 7) % 20,
       (1 + (g.h3 / 11) % 120)::text || CASE WHEN g.h3 % 17 = 0 THEN 'А' ELSE '' END,
       CASE WHEN c.city IN (1, 2, 3) AND g.h4 % 9 <> 0 THEN (1 + (g.h4 / 13) % 180)::text END
FROM g
CROSS JOIN LATERAL (SELECT CASE WHEN g.h4 % 100 < 50 THEN 1
                                WHEN g.h4 % 100 < 65 THEN 2
                                ELSE 3 + (g.h4 % 100 - 65) / 6 END AS city) c
WHERE g.h4 % 97 <> 0;

INSERT INTO ZERMO.T_PATIENT (PatientID, LastName, FirstName, FatherName, DocSeries, DocNumber, SNILS,
                             Sex, DocType, Birthday, UniqueId, AddressReal, DocIssueDate, DocIssueOrg,
                             PolicyOmsNumber)
SELECT g.id, g.LastName, g.FirstName, g.FatherName,
       CASE WHEN g.h2 % 20 = 0 THEN NULL
            WHEN d.doctype = 3 THEN 'I-БС'
            ELSE lpad(((g.h2 / 20) % 10000)::text, 4, '0') END,
       lpad((g.h3 % 1000000)::text, 6, '0'),
       g.SNILS, g.Sex, d.doctype, g.Birthday,
       lpad(g.h1::text, 10, '0') || lpad((g.h2 % 1000000)::text, 6, '0'),
       CASE WHEN g.h4 % 97 <> 0 THEN g.n END,
       -- issued at 14 or later, never after 1 December 2024; one in ten carries its time of day
       least(g.Birthday + 5114 + (g.h3 % 5000)::int, date '2024-12-01')::timestamp
           + CASE WHEN g.h4 % 10 = 0 THEN make_interval(hours => 8 + ((g.h4 / 10) % 10)::int, mins => ((g.h4 / 100) % 60)::int)
                  ELSE interval '0' END,
       CASE WHEN g.h3 % 25 = 0 THEN NULL
            WHEN d.doctype = 3 THEN 'Отдел ЗАГС Администрации г. Кургана'
            ELSE (ARRAY['УМВД России по Курганской области',
                        'ОУФМС России по Курганской обл. в г. Кургане',
                        'МО УФМС России по Курганской обл. в г. Шадринске',
                        'ТП УФМС России по Курганской обл. в Кетовском р-не'])[1 + (g.h3 / 25) % 4] END,
       g.PolicyOmsNumber
FROM g
CROSS JOIN LATERAL (SELECT CASE WHEN g.h1 % 50 = 0 THEN 22
                                WHEN g.h1 % 50 = 1 THEN 12
                                WHEN g.Birthday > date '2010-12-01' THEN 3
                                ELSE 14 END AS doctype) d;

-- Contacts: the registry's numbers first (a number without a kind is a mobile one), then an
-- e-mail address for one in four and a home number for one in six; one in sixteen has none.
INSERT INTO ZERMO.T_PATIENT_CONTACT (PatientID, Value, Kind, SortOrder)
SELECT g.id,
       CASE WHEN p.piece LIKE '% (%' THEN btrim(split_part(p.piece, ' (', 1)) ELSE p.piece END,
       CASE WHEN p.piece LIKE '% (%' THEN rtrim(substr(p.piece, strpos(p.piece, ' (') + 2), ')')
            ELSE 'мобильный' END,
       p.ord
FROM g
CROSS JOIN LATERAL (SELECT btrim(t.piece) AS piece, t.ord::int AS ord
                    FROM string_to_table(g.Phone, ',') WITH ORDINALITY AS t(piece, ord)) p
WHERE g.h1 % 16 <> 3 AND p.piece <> '';

INSERT INTO ZERMO.T_PATIENT_CONTACT (PatientID, Value, Kind, SortOrder)
SELECT g.id, 'patient' || (g.h1 % 1000000)::text || '@mail.ru', 'email', 100
FROM g WHERE g.h1 % 16 <> 3 AND g.h1 % 4 = 0
UNION ALL
SELECT g.id, lpad((g.h2 % 1000000)::text, 6, '2'), 'домашний', 101
FROM g WHERE g.h1 % 16 <> 3 AND g.h2 % 6 = 0;

SELECT count(*) AS loaded FROM g \gset
\echo 'Patients loaded:' :loaded
COMMIT;
ANALYZE ZERMO.T_PATIENT;
ANALYZE ZERMO.T_PATIENT_ADDRESS;
ANALYZE ZERMO.T_PATIENT_CONTACT;
