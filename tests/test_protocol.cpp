// The pure parts of the wire protocol: hashes, signatures, time encoding, inline parameters and
// result tables, against the vectors of real exchanges.

#include "platform/rest/Protocol.h"
#include "platform/rest/ResultTable.h"

#include <QTest>
#include <QTimeZone>

using namespace talir;
using namespace talir::protocol;

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void hashesAndSignatures()
    {
        // crc32 is seeded with 0 and run over the usual check string "123456789". hex8 prints the
        // 32-bit result as exactly eight lower-case hex digits, and the vectors below compare
        // against that form.
        QCOMPARE(hex8(crc32(0, "123456789")), QByteArray("cbf43926"));
        QCOMPARE(passwordHash(QStringLiteral("synopse")),
                 QByteArray("67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd"));
        // The same hash feeds both the handshake proof and the session key below. So a change in
        // passwordHash shows up in three comparisons, not one.
        const QByteArray hash = passwordHash(QStringLiteral("secret"));
        QCOMPARE(hash, QByteArray("bede90386d450cea8b77b822f8887065e4e5abf132c2f9dccfcc7fbd4cba5e35"));
        QCOMPARE(handshakeProof("root", "3278eb845121d5f62f671d42ad63c3ea4f4fc1fe940500f676ec12fa5e5d43b5",
                                "79e88b2aaca4d7109eac90a8e406ab3a7e8aa8de35cf9079f53b006acffbb6d2", "doctor",
                                hash),
                 QByteArray("dae850beae42c736a59aef583bd4cc644e626bd8995c46de881531166aa8d87b"));
        // The part of the session text before '+' is the same number sent later as Session= in the
        // Auth URI. The whole string, suffix included, goes into the key together with the
        // password hash.
        const std::uint32_t key =
            sessionKey("1740831270+C93EF93D3CDA681DFAA223BE17009C31CE142781ED426F56B1459E8384DD6F48", hash);
        QCOMPARE(hex8(key), QByteArray("1381fd3f"));
        // The key and the eight-digit hex value stay the same here while the URI changes, and the
        // signature changes with it. So the path and query are part of what gets signed.
        QCOMPARE(hex8(signature(key, "00000a94", "root/Patient/1")), QByteArray("cd67494b"));
        QCOMPARE(hex8(signature(key, "00000a94", "root/Auth?UserName=doctor&Session=1740831270")),
                 QByteArray("15d2a305"));
        std::uint32_t v = 0;
        // parseHex8 accepts upper-case digits, and the result matches what hex8 would print in
        // lower case.
        QVERIFY(parseHex8("CD67494B", v));
        QCOMPARE(v, 0xcd67494bu);
        // A single non-hex character makes the whole parse fail. v is only compared after a
        // successful parse.
        QVERIFY(!parseHex8("cd67494x", v));
    }

    void timeLog()
    {
        // decode and encode must be exact inverses for this value, down to the second, in UTC.
        const QDateTime t = decodeTimeLog(136010545615);
        QCOMPARE(t, QDateTime(QDate(2026, 12, 15), QTime(3, 39, 15), QTimeZone::utc()));
        QCOMPARE(encodeTimeLog(t), std::int64_t(136010545615));
        // Zero decodes to an invalid QDateTime, so a zero field means "no time" rather than some
        // epoch.
        QVERIFY(!decodeTimeLog(0).isValid());
    }

    void urlEncoding()
    {
        // UTF-8 bytes become %XX with upper-case hex and a space becomes '+'. ASCII letters,
        // digits, '_', '-' and '.' pass through unchanged.
        QCOMPARE(urlEncode(QStringLiteral("Врач 1_a-b.c").toUtf8()),
                 QByteArray("%D0%92%D1%80%D0%B0%D1%87+1_a-b.c"));
        // Decoding accepts lower-case hex as well ("%d0") and turns '+' back into a space.
        QCOMPARE(urlDecode("%d0%92%D1%80%D0%B0%D1%87+1%2C"), QStringLiteral("Врач 1,").toUtf8());
    }

    void formatUtf8_data()
    {
        // Each '?' in turn becomes :(value):. Text is put in single quotes with inner quotes
        // doubled, numbers and booleans go in bare, and dates go in as quoted ISO text.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("params");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quote doubled")
            << "LastName like ?" << QVariantList{QStringLiteral("O'NEIL%")} << "LastName like :('O''NEIL%'):";
        QTest::newRow("integer") << "ID = ?" << QVariantList{5} << "ID = :(5):";
        // The same digits come out bare or quoted depending only on the QVariant type, qint64
        // versus QString.
        QTest::newRow("int64 and text") << "A=? and B=?" << QVariantList{qint64(4401), QStringLiteral("4401")}
                                        << "A=:(4401): and B=:('4401'):";
        QTest::newRow("boolean") << "X=?" << QVariantList{true} << "X=:(1):";
        QTest::newRow("date") << "D>?" << QVariantList{QDate(2024, 1, 31)} << "D>:('2024-01-31'):";
        // A '?' with no parameter left is copied through as it is, with no error.
        QTest::newRow("surplus mark stays") << "A=? and B=?" << QVariantList{1} << "A=:(1): and B=?";
        QTest::newRow("cyrillic") << "N=?" << QVariantList{QStringLiteral("ИВАНОВ")} << "N=:('ИВАНОВ'):";
    }
    void formatUtf8()
    {
        QFETCH(QString, format);
        QFETCH(QVariantList, params);
        QFETCH(QString, expected);
        QCOMPARE(FormatUTF8(format, params), expected);
    }

    void inlineExtraction_data()
    {
        // This is the reverse of FormatUTF8. Each :(...): becomes '?' and its value is stored with
        // a kind. kind -1 marks rows where the SQL must come back unchanged with no values.
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QByteArray>("generic");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("double quotes")
            << QByteArray("WHERE Name=:(\"Ivanov Ivan\"):") << QByteArray("WHERE Name=?")
            << int(InlineValue::Text) << QByteArray("Ivanov Ivan");
        QTest::newRow("float") << QByteArray("W=:(81.5):") << QByteArray("W=?") << int(InlineValue::Float)
                               << QByteArray("81.5");
        QTest::newRow("spaces") << QByteArray("ID=:( 1 ):") << QByteArray("ID=?") << int(InlineValue::Integer)
                                << QByteArray("1");
        QTest::newRow("negative") << QByteArray("ID=:(-12):") << QByteArray("ID=?")
                                  << int(InlineValue::Integer) << QByteArray("-12");
        QTest::newRow("doubled quote") << QByteArray("T=:('O''Brien \"x\"'):") << QByteArray("T=?")
                                       << int(InlineValue::Text) << QByteArray("O'Brien \"x\"");
        QTest::newRow("date marker dropped")
            << QByteArray("B=:('\xEF\xBF\xB1"
                          "1950-03-14'):")
            << QByteArray("B=?") << int(InlineValue::Text) << QByteArray("1950-03-14");
        // The bare word null yields a Null kind with no text.
        QTest::newRow("null") << QByteArray("B=:(null):") << QByteArray("B=?") << int(InlineValue::Null)
                              << QByteArray();
        // The doubled quote inside the literal does not end it, so the entire payload is one text
        // value and the statement keeps a single placeholder.
        QTest::newRow("injection stays data")
            << QByteArray("N=:('x''); DROP TABLE Reg; --'):") << QByteArray("N=?") << int(InlineValue::Text)
            << QByteArray("x'); DROP TABLE Reg; --");
        // "1." is not accepted as a number. The whole SQL then comes back as it was, not with only
        // that marker left in place.
        QTest::newRow("invalid keeps text")
            << QByteArray("ID=:(1.):") << QByteArray("ID=:(1.):") << -1 << QByteArray();
        QTest::newRow("unterminated keeps text")
            << QByteArray("N=:('abc):") << QByteArray("N=:('abc):") << -1 << QByteArray();
        QTest::newRow("no markers") << QByteArray("SELECT 1") << QByteArray("SELECT 1") << -1 << QByteArray();
    }
    void inlineExtraction()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QByteArray, generic);
        QFETCH(int, kind);
        QFETCH(QByteArray, value);
        std::vector<InlineValue> values;
        QCOMPARE(extractInlineValues(sql, values), generic);
        // For the failure rows, the test checks that no partial value was pushed before the bad
        // marker was rejected.
        if (kind < 0) {
            QVERIFY(values.empty());
            return;
        }
        QCOMPARE(values.size(), std::size_t(1));
        QCOMPARE(int(values[0].kind), kind);
        if (kind == InlineValue::Text)
            QCOMPARE(values[0].text, value);
        else if (kind == InlineValue::Integer)
            QCOMPARE(QByteArray::number(values[0].integer), value);
        else if (kind == InlineValue::Float)
            QCOMPARE(values[0].number, value.toDouble());
    }

    void errorBodyLayout()
    {
        // The layout is fixed byte for byte: CRLF after the brace and after each field, and no
        // space after a colon.
        QCOMPARE(
            errorBody(403, "Authentication Failed: Invalid signature (0)"),
            QByteArray("{\r\n\"errorCode\":403,\r\n\"errorText\":\"Authentication Failed: Invalid signature "
                       "(0)\"\r\n}"));
    }

    void resultTableLayouts_data()
    {
        // The same two-row table appears in three layouts. One is an array of objects. The other
        // two are a compact object whose values list holds the field names and then the cells row
        // by row, with rowCount either before or after values. The trailing newline is optional.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("expanded") << QByteArray("[{\"ID\":1,\"Code\":\"I10\",\"Title\":\"Эссенциальная "
                                                "\\\"x\\\"\"},{\"ID\":2,\"Code\":null,\"Title\":\"\"}]\n");
        QTest::newRow("compact") << QByteArray(
            "{\"fieldCount\":3,\"values\":[\"ID\",\"Code\",\"Title\",1,\"I10\","
            "\"Эссенциальная \\\"x\\\"\",2,null,\"\"],\"rowCount\":2}\n");
        QTest::newRow("compact, row count first")
            << QByteArray("{\"fieldCount\":3,\"rowCount\":2,\"values\":[\"ID\",\"Code\",\"Title\",1,\"I10\","
                          "\"Эссенциальная \\\"x\\\"\",2,null,\"\"]}");
    }
    void resultTableLayouts()
    {
        QFETCH(QByteArray, json);
        const auto t = ResultTable::parse(json);
        QVERIFY(t);
        QCOMPARE(t->fieldCount(), 3);
        QCOMPARE(t->rowCount(), 2);
        // Field lookup ignores case.
        QCOMPARE(t->fieldIndex(u"code"), 1);
        // Data rows are addressed from 1, so (1, 2) is the first row's Title, with its escaped
        // quotes decoded.
        QCOMPARE(t->cellString(1, 2), QStringLiteral("Эссенциальная \"x\""));
        QCOMPARE(t->cellInt(2, 0), 2);
        QVERIFY(!t->isString(1, 0));
        QVERIFY(t->isString(1, 1));
        // A JSON null and an empty string are told apart: row 2's Code is null, while its Title is
        // an empty but non-null string.
        QVERIFY(t->isNull(2, 1));
        QVERIFY(!t->isNull(2, 2));
        QCOMPARE(t->cellString(2, 2), QString());
    }

    void resultTableEdges()
    {
        const auto empty =
            ResultTable::parse("{\"fieldCount\":2,\"values\":[\"ID\",\"Name\"],\"rowCount\":0}\n");
        QVERIFY(empty);
        QCOMPARE(empty->rowCount(), 0);
        // With zero rows, the field names still come from the values list.
        QCOMPARE(empty->fieldName(1), QStringLiteral("Name"));
        const auto none = ResultTable::parse("[]");
        QVERIFY(none);
        QCOMPARE(none->fieldCount(), 0);
        QCOMPARE(none->rowCount(), 0);
        // An object that ends early leaves the remaining cells null.
        const auto shortRow = ResultTable::parse("[{\"A\":1,\"B\":2},{\"A\":3}]");
        QVERIFY(shortRow);
        QCOMPARE(shortRow->rowCount(), 2);
        QVERIFY(shortRow->isNull(2, 1));
        // An error object, a nested array as a cell, text that is not JSON, and an unclosed array
        // all make parse return nothing.
        QVERIFY(!ResultTable::parse("{\"errorCode\":400}"));
        QVERIFY(!ResultTable::parse("[{\"A\":[1]}]"));
        QVERIFY(!ResultTable::parse("not json"));
        QVERIFY(!ResultTable::parse("[{\"A\":1}"));
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
