/*
 * Checks the comma text that list settings are stored in: writing, reading, the round trip between
 * the two, and splitting an entry at its first '='.
 */
#include "CommaText.h"

#include <gtest/gtest.h>

TEST(CommaText, Writing)
{
    struct Case
    {
        QStringList entries;
        QString text;
    };
    // In these cases an entry is quoted when it is a lone empty entry or holds whitespace, a comma
    // or a quote, and inner quotes are doubled; an empty entry among others stays unquoted.
    const Case cases[] = {
        {{}, ""},
        {{"A=1"}, "A=1"},
        {{"A=1", ""}, "A=1,"},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"A=1", "C=x y"}, "A=1,\"C=x y\""},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"a", "", "b"}, "a,,b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ToCommaText(c.entries), c.text) << c.text.toStdString();
}

TEST(CommaText, Reading)
{
    struct Case
    {
        QString text;
        QStringList entries;
    };
    // Reading trims blanks, ends an unquoted entry at a blank, takes text after a closing quote as
    // a new entry and stops at a NUL character; a trailing comma adds an empty entry, but a
    // trailing comma followed by a blank does not.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"A=1,", {"A=1", ""}},
        {"A=1", {"A=1"}},
        {"\"\"", {""}},
        {" a , b ", {"a", "b"}},
        {"a b", {"a", "b"}}, // a blank ends an unquoted entry
        {"a,,b", {"a", "", "b"}},
        {"\"C=x y\",z", {"C=x y", "z"}},
        {"\"x \"\"y\"\"\"", {"x \"y\""}},
        {"\"unterminated", {"unterminated"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {QString("a,b") + QChar(0) + ",c", {"a", "b"}},
        {"a, ", {"a"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FromCommaText(c.text), c.entries) << c.text.toStdString();
}

TEST(CommaText, RoundTrip)
{
    const QStringList lists[] = {
        {"A=1", ""},
        {"RespondIfMatch=abc", "ResponseCargo=\\SAMPLENUM x", ""},
        {"10.0.0.0/8", "192.168.0.0/255.255.0.0", "::1"},
        {"a\"b,c", "d"},
        {""},
    };
    for (const QStringList &list : lists)
        EXPECT_EQ(FromCommaText(ToCommaText(list)), list) << ToCommaText(list).toStdString();
}

TEST(CommaText, EntryNameAndValue)
{
    // The name is the text before the first '=' and the value is everything after it; an entry
    // without '=' has an empty name and an empty value.
    EXPECT_EQ(EntryName("A=1=2"), "A");
    EXPECT_EQ(EntryValue("A=1=2"), "1=2");
    EXPECT_EQ(EntryName("A="), "A");
    EXPECT_EQ(EntryValue("A="), "");
    EXPECT_EQ(EntryName("novalue"), "");
    EXPECT_EQ(EntryValue("novalue"), "");
}
