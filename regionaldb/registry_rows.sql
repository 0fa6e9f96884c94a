-- The registry's patients as the loader reads them (sqlite3 -csv): the id reduced to its 32 hex
-- digits, rows whose id is no GUID left out, the birth date as "yyyy-mm-dd" or nothing. Checked
-- here, the rows cost PostgreSQL less, and sqlite3 works on a core of its own.
SELECT id, LastName, FirstName, FatherName, Sex,
       CASE WHEN Birthday GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]*' THEN substr(Birthday, 1, 10) END,
       SNILS, PolicyOmsNumber, Address, Phone
FROM (SELECT lower(replace(replace(replace(trim(PatientId), '{', ''), '}', ''), '-', '')) AS id, * FROM Reg)
WHERE length(id) = 32 AND id NOT GLOB '*[^0-9a-f]*';
