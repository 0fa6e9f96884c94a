-- Replaces the stand-in's patients with those of a registry: the registry's rows arrive on
-- standard input as CSV (PatientId as 32 hex digits, LastName, FirstName, FatherName, Sex, Birthday,
-- SNILS, PolicyOmsNumber, Address, Phone; see registry_rows.sql). An address written as the demo
-- registry writes it ("г. Галич, ул. Советская, д. 5, кв. 7") becomes the structured address.
-- What only the regional system knows (documents, other addresses, further contacts) is derived
-- from the md5 of the patient's id, so the same registry always gives the same stand-in, and the
-- uncommon shapes of real data are spread among the rows: no document series, no issuer, issue
-- dates with a time of day, a place without its type, no address, no contacts. Texts longer than
-- the regional columns are cut to fit.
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
               left(nullif(btrim(r.LastName), ''), 100) AS LastName,
               left(nullif(btrim(r.FirstName), ''), 100) AS FirstName,
               left(nullif(btrim(r.FatherName), ''), 100) AS FatherName,
               CASE upper(btrim(r.Sex)) WHEN 'М' THEN 10301 WHEN 'Ж' THEN 10302 END AS Sex,
               nullif(r.Birthday, '')::date AS Birthday,
               left(nullif(btrim(r.SNILS), ''), 14) AS SNILS,
               left(nullif(btrim(r.PolicyOmsNumber), ''), 20) AS PolicyOmsNumber,
               nullif(btrim(r.Address), '') AS Address,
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

-- The registry's addresses taken apart: place type and name, street, house, flat.
CREATE TEMP TABLE ra ON COMMIT DROP AS
SELECT g.n, left(split_part(a.p1, '. ', 1), 20) AS CityType, left(substr(a.p1, strpos(a.p1, '. ') + 2), 100) AS City,
       left(a.p2, 150) AS Street, left(substr(a.p3, 4), 20) AS House,
       CASE WHEN a.p4 LIKE 'кв. %' THEN left(substr(a.p4, 5), 20) END AS Flat
FROM g
CROSS JOIN LATERAL (SELECT split_part(g.Address, ', ', 1) AS p1, split_part(g.Address, ', ', 2) AS p2,
                           split_part(g.Address, ', ', 3) AS p3, split_part(g.Address, ', ', 4) AS p4) a
WHERE strpos(a.p1, '. ') > 1 AND a.p2 <> '' AND a.p3 LIKE 'д. _%';

-- Their places and streets, numbered from 1000 in name order; each place also once without its
-- type, as some places are kept.
DELETE FROM ZERMO.T_CITY WHERE CityID >= 1000;
DELETE FROM ZERMO.T_STREET WHERE StreetID >= 1000;
CREATE TEMP TABLE rc ON COMMIT DROP AS
SELECT 1000 + 2 * (row_number() OVER (ORDER BY City, CityType))::int AS CityID, CityType, City
FROM (SELECT DISTINCT CityType, City FROM ra) d;
INSERT INTO ZERMO.T_CITY (CityID, Name, CityType, Country)
SELECT CityID, City, CityType, 643 FROM rc
UNION ALL
SELECT CityID + 1, City, NULL, 643 FROM rc;
CREATE TEMP TABLE rs ON COMMIT DROP AS
SELECT 1000 + (row_number() OVER (ORDER BY Street))::int AS StreetID, Street
FROM (SELECT DISTINCT Street FROM ra) d;
INSERT INTO ZERMO.T_STREET (StreetID, Name) SELECT StreetID, Street FROM rs;

-- Addresses: the registry's own where it has one (one in twenty at a place kept without its type);
-- otherwise half the patients live in Kurgan, the rest spread over the other places (place 8 has
-- no type), and village houses have no flat. One in 97 has no address at all.
INSERT INTO ZERMO.T_PATIENT_ADDRESS (AddressID, City, Street, House, Flat)
SELECT g.n, rc.CityID + CASE WHEN g.h4 % 20 = 0 THEN 1 ELSE 0 END, rs.StreetID, ra.House, ra.Flat
FROM g
JOIN ra ON ra.n = g.n
JOIN rc ON rc.City = ra.City AND rc.CityType = ra.CityType
JOIN rs ON rs.Street = ra.Street
WHERE g.h4 % 97 <> 0;

INSERT INTO ZERMO.T_PATIENT_ADDRESS (AddressID, City, Street, House, Flat)
SELECT g.n, c.city, 1 + (g.h2 / 7) % 20,
       (1 + (g.h3 / 11) % 120)::text || CASE WHEN g.h3 % 17 = 0 THEN 'А' ELSE '' END,
       CASE WHEN c.city IN (1, 2, 3) AND g.h4 % 9 <> 0 THEN (1 + (g.h4 / 13) % 180)::text END
FROM g
CROSS JOIN LATERAL (SELECT CASE WHEN g.h4 % 100 < 50 THEN 1
                                WHEN g.h4 % 100 < 65 THEN 2
                                ELSE 3 + (g.h4 % 100 - 65) / 6 END AS city) c
WHERE g.h4 % 97 <> 0 AND NOT EXISTS (SELECT 1 FROM ra WHERE ra.n = g.n);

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
-- e-mail address for one in four and a home number for one in six of those the registry gives
-- none; one in sixteen has no contacts at all.
INSERT INTO ZERMO.T_PATIENT_CONTACT (PatientID, Value, Kind, SortOrder)
SELECT g.id,
       left(CASE WHEN p.piece LIKE '% (%' THEN btrim(split_part(p.piece, ' (', 1)) ELSE p.piece END, 255),
       left(CASE WHEN p.piece LIKE '% (%' THEN rtrim(substr(p.piece, strpos(p.piece, ' (') + 2), ')')
                 ELSE 'мобильный' END, 50),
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
FROM g WHERE g.h1 % 16 <> 3 AND g.h2 % 6 = 0 AND g.Phone NOT LIKE '%домашний%';

SELECT count(*) AS loaded FROM g \gset
\echo 'Patients loaded:' :loaded
COMMIT;
ANALYZE ZERMO.T_PATIENT;
ANALYZE ZERMO.T_PATIENT_ADDRESS;
ANALYZE ZERMO.T_PATIENT_CONTACT;
