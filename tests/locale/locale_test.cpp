// Each suite runs under the locale its ctest entry puts in the environment.

#include "accounts/table/AccountColumns.h"
#include "support/RegionalFormats.h"
#include "support/TableSort.h"
#include "support/Tovrek_Routines.h"
#include "support/Tovrek_StrUtils.h"

#include <cerrno>
#include <clocale>
#include <gtest/gtest.h>

namespace quendry {
namespace {

constexpr double Feb1st2003 = 37653.0; // a Saturday
constexpr double At1305and7 = (13 * 3600 + 5 * 60 + 7) / 86400.0;

// Loads the user's settings as the program does at start-up, and makes sure the locale
// asked for is the one in force: a missing locale would silently read "C".
void LoadAndCheck(const char* expectedLocale) {
    LoadRegionalFormats();
    const char* current = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(current, nullptr);
    ASSERT_STREQ(current, expectedLocale) << "is LOCPATH set to the compiled test locales?";
}

TEST(enUS, ReadsTheSettings) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck("en_US.UTF-8"));
    const TRegionalFormats& f = RegionalFormats;
    EXPECT_EQ(f.DateSeparator, "/");
    EXPECT_EQ(f.TimeSeparator, ":");
    EXPECT_EQ(f.DecimalSeparator, ".");
    EXPECT_EQ(f.ThousandSeparator, ",");
    EXPECT_EQ(f.TimeAMString, "AM");
    EXPECT_EQ(f.TimePMString, "PM");
    EXPECT_EQ(f.ShortDateFormat, "MM/dd/yyyy"); // month-day-year
    EXPECT_EQ(f.LongTimeFormat, "hh:mm:ss AMPM");
    EXPECT_EQ(f.ShortTimeFormat, "hh:mm AMPM");
    EXPECT_EQ(f.LongMonthNames[1], "February");
    EXPECT_EQ(f.ShortDayNames[6], "Sat");
    EXPECT_EQ(DateTimeText(Feb1st2003 + At1305and7), "02/01/2003 01:05:07 PM");
    EXPECT_EQ(DateTimeText(Feb1st2003), "02/01/2003");
    EXPECT_EQ(FormatDateTime("dddddd", Feb1st2003, f), "Saturday, February 1, 2003");
}

TEST(deDE, ReadsTheSettings) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck("de_DE.UTF-8"));
    const TRegionalFormats& f = RegionalFormats;
    EXPECT_EQ(f.DateSeparator, ".");
    EXPECT_EQ(f.TimeSeparator, ":");
    EXPECT_EQ(f.DecimalSeparator, ",");
    EXPECT_EQ(f.ThousandSeparator, ".");
    EXPECT_EQ(f.TimeAMString, "");
    EXPECT_EQ(f.TimePMString, "");
    EXPECT_EQ(f.ShortDateFormat, "dd.MM.yyyy"); // day-month-year
    EXPECT_EQ(f.LongTimeFormat, "hh:mm:ss");    // 24-hour clock, leading zero
    EXPECT_EQ(f.LongMonthNames[2], "M\xC3\xA4rz");
    EXPECT_EQ(f.LongDayNames[6], "Samstag");
    EXPECT_EQ(DateTimeText(Feb1st2003 + At1305and7), "01.02.2003 13:05:07");
    EXPECT_EQ(DateTimeText(Feb1st2003), "01.02.2003");
    EXPECT_EQ(FormatDateTime("dddddd", Feb1st2003, f), "Samstag, 1. Februar 2003");
}

TEST(deDE, ErrorTextsStayEnglish) {
    // The German locale translates the C library's own messages; ours stay English.
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck("de_DE.UTF-8"));
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
}

TEST(frFR, AMultiByteThousandsSeparatorIsOneCharacter) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck("fr_FR.UTF-8"));
    const TRegionalFormats& f = RegionalFormats;
    EXPECT_EQ(f.ThousandSeparator, "\xE2\x80\xAF"); // U+202F, three bytes
    EXPECT_EQ(f.DecimalSeparator, ",");
    EXPECT_EQ(f.DateSeparator, "/");
    EXPECT_EQ(f.ShortDateFormat, "dd/MM/yyyy");
    EXPECT_EQ(f.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(f.LongMonthNames[1], "f\xC3\xA9vrier");
    EXPECT_EQ(DateTimeText(Feb1st2003 + At1305and7), "01/02/2003 13:05:07");
}

TEST(enUSLatin1, NamesItsCharacterSet) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck("en_US.ISO-8859-1"));
    EXPECT_EQ(LocaleCharacterSet(), "ISO-8859-1");
    EXPECT_EQ(DateTimeText(Feb1st2003), "02/01/2003");
}

TEST(C, NamesItsCharacterSet) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck("C"));
    EXPECT_EQ(LocaleCharacterSet(), "ANSI_X3.4-1968");
}

// The C locale writes two-digit years: a logon in 1971 shows 01/01/71, which a reading of
// the text alone puts in 2071, after every real logon. A user who never logged on shows
// "Never", before every date.
TEST(C, OldLogonsAndNeverSortFirstThoughTheYearHasTwoDigits) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck("C"));
    TUserInfo never;
    never.Name = "never";
    never.Facts.LastLogon = 0;
    TUserInfo old;
    old.Name = "old";
    old.Facts.LastLogon = 31536000; // 1971-01-01
    TUserInfo recent;
    recent.Name = "recent";
    recent.Facts.LastLogon = 1795000000; // 2026-11-18
    recent.Facts.NumLogons = 12;
    const std::vector<TListItem> rows{UserRow(recent, {}), UserRow(old, {}), UserRow(never, {})};
    ASSERT_EQ(rows[1].SubItems[LastLogonColumn - 1], "01/01/71");
    ASSERT_EQ(rows[2].SubItems[LastLogonColumn - 1], "Never");

    const int year = CurrentLocalYear();
    EXPECT_EQ(SortedRowOrder(rows, LastLogonColumn, false, RegionalFormats, year),
              (std::vector<std::size_t>{2, 1, 0}));
    EXPECT_EQ(SortedRowOrder(rows, LastLogonColumn, true, RegionalFormats, year),
              (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(CompareListItems(&rows[1], &rows[0], LastLogonColumn), -1);
    EXPECT_EQ(CompareListItems(&rows[2], &rows[1], LastLogonColumn), -1);

    // The same text in a column the program does not write from a value keeps its reading.
    TListItem typed = rows[1];
    typed.Values.clear();
    EXPECT_EQ(CompareListItems(&typed, &rows[0], LastLogonColumn), 1);
}

} // namespace
} // namespace quendry
