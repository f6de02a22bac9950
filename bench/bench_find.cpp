// Find and sort in the main window on files of sample persons, side by side with the store
// alone: the search with its result list against the store's filter, picking a row, and the
// sort by full name against a plain std::sort with the same collation. Prints figures and
// ratios; the targets are in the last column, MISSED where one is missed, and the count last.
// Runs on the offscreen platform, in the en_US.UTF-8 locale (the sort's ratio depends on the
// locale's collation: set ZPB_BENCH_LOCALE to measure another).

#include "bench_sample.h"
#include "bench_targets.h"

#include "app/modMain.h"
#include "app/toolkit/msgbox.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QCollator>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace bench;

// Sample persons; every description starts with "Sample", so that one text matches them all.
void makeMarkedFile(const QString &path, std::uint64_t count)
{
    const DbPtr db = makeFile(path, count);
    if (sqlite3_exec(db.get(),
                     "UPDATE TBL_PERSON SET TXT4 = 'Sample' || COALESCE(' - ' || TXT4, '')",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        die("cannot mark the descriptions");
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

struct Search {
    const char *name;
    QString label;
    QString text;
    int column;
};

QString criterion(int column, QString text)
{
    text.replace(u'\'', QStringLiteral("''"));
    return vocab::textColumnName(column) + QStringLiteral(" LIKE '%") + text + QStringLiteral("%'");
}

void benchOneSize(std::uint64_t n, const QString &dir)
{
    const QString path = dir + QStringLiteral("/find-%1.mdb").arg(n);
    makeMarkedFile(path, n);
    frm1::setDatabasePathForTesting(path);

    auto t0 = Clock::now();
    frm1 f;
    f.Load();
    if (!f.mrst)
        die("the window did not load");
    f.show();
    settle();
    std::printf("\n== %llu records (load and show %.0f ms)\n", static_cast<unsigned long long>(n),
                msSince(t0));

    // A rare text: the phone of a record in the middle.
    f.mrst->MoveFirst();
    for (std::uint64_t i = 0; i < n / 2 || f.mrst->Value(QStringLiteral("TXT1")).isNull(); ++i)
        f.mrst->MoveNext();
    const QString rarePhone = f.mrst->Value(QStringLiteral("TXT1")).toString();
    f.mrst->MoveFirst();

    const std::vector<Search> searches = {
        {"rare (a phone)", vocab::fieldLabel(1), rarePhone, 1},
        {"common (name 'an')", vocab::fieldLabel(0), QStringLiteral("an"), 0},
        {"all (description)", vocab::fieldLabel(4), QStringLiteral("sample"), 4},
    };

    f.ToggleFind();
    if (f.Mode != frm1::ModeFind)
        die("find mode was not entered");

    std::printf("%-22s %9s %10s %10s %7s %12s %14s %s\n", "search", "matches", "filter ms",
                "search ms", "ratio", "+paint ms", "paint-filter", "target");
    constexpr int Runs = 11;
    for (const Search &s : searches) {
        std::vector<double> filter, search, painted;
        int matches = 0;
        // Filter alone and the whole search take turns, so that a change of the machine's
        // load meets both alike.
        for (int r = 0; r < Runs; ++r) {
            f.mrst->ClearFilter();
            auto a = Clock::now();
            f.mrst->SetFilter(criterion(s.column, s.text));
            filter.push_back(msSince(a));
            matches = f.mrst->RecordCount();

            // Back to the state before a search: all records, the list covered.
            f.mrst->ClearFilter();
            f.cboFind->SetText(s.label);
            f.txtFind->SetText(s.text);
            f.txtFind_Change();
            f.lvwData->SetSource(nullptr);
            settle();
            a = Clock::now();
            f.cmdFind_Click();
            search.push_back(msSince(a));
            QCoreApplication::processEvents();
            f.lvwData->viewport()->repaint();
            painted.push_back(msSince(a));
            if (f.lvwData->ItemCount() != matches)
                die("the list does not hold every match");
        }
        const double fm = median(filter), sm = median(search), pm = median(painted);
        std::printf("%-22s %9d %10.2f %10.2f %7.2f %12.2f %14.2f %s%s\n", s.name, matches, fm, sm,
                    sm / fm, pm, pm - fm, "ratio <= 1.2; paint-filter <= 100 ms (all)",
                    targets.mark(sm / fm <= 1.2 && pm - fm <= 100));
    }

    // Where the time of the last search goes, step by step.
    {
        const Search &s = searches.back();
        f.mrst->ClearFilter();
        f.txtFind_Change();
        f.lvwData->SetSource(nullptr);
        settle();
        auto a = Clock::now();
        f.mrst->SetFilter(criterion(s.column, s.text));
        const double filterMs = msSince(a);
        a = Clock::now();
        f.ShowRecord();
        const double showMs = msSince(a);
        a = Clock::now();
        f.lvwData->setEnabled(true);
        f.SetHeight(f.ExpandedHeight());
        const double growMs = msSince(a);
        a = Clock::now();
        f.FillResultList();
        const double fillMs = msSince(a);
        a = Clock::now();
        f.lvwData->setFocus();
        const double focusMs = msSince(a);
        std::printf("all-match steps: filter %.2f, ShowRecord %.2f, enable+grow %.2f, "
                    "FillResultList %.2f, focus %.2f ms\n",
                    filterMs, showMs, growMs, fillMs, focusMs);
    }

    // The list of all matches: scroll to the last row and paint it.
    {
        auto a = Clock::now();
        f.lvwData->scrollToBottom();
        f.lvwData->viewport()->repaint();
        const double ms = msSince(a);
        const int last = f.lvwData->ItemCount() - 1;
        const bool atEnd =
            f.lvwData->verticalScrollBar()->value() == f.lvwData->verticalScrollBar()->maximum();
        std::printf("scroll to the last row (%s) and paint: %.2f ms; last row %s%s\n",
                    atEnd ? "at the end" : "NOT at the end", ms,
                    qPrintable(f.lvwData->ItemKey(last)), targets.wrong(atEnd, "  (WRONG)"));
    }

    // Picking rows of the all-match list: ItemClick -> Find -> ShowRecord.
    {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> any(0, f.lvwData->ItemCount() - 1);
        constexpr int Picks = 2000;
        std::vector<int> rows(Picks);
        for (int &r : rows)
            r = any(rng);
        auto a = Clock::now();
        for (int r : rows)
            f.lvwData_ItemClick(r);
        const double per = msSince(a) / Picks;
        const int last = f.lvwData->ItemCount() - 1;
        f.lvwData_ItemClick(last);
        const bool right =
            QStringLiteral("KEY_") + f.mrst->Value(QStringLiteral("TBL_PERSON_ID")).toString() ==
            f.lvwData->ItemKey(last);
        std::printf("pick a row (ItemClick -> Find -> ShowRecord): %.4f ms per pick%s   target "
                    "<= 1 ms%s\n",
                    per, targets.wrong(right, " (WRONG RECORD)"), targets.mark(per <= 1));
    }

    f.ToggleFind();
    if (f.Mode != frm1::ModeBrowse)
        die("find mode was not left");

    if (n < 1000000)
        return;

    // Sort by full name: the sort command against QCollator sort keys and std::sort.
    std::vector<double> sortMs;
    f.ToggleSort();
    for (int r = 0; r < 3; ++r) {
        f.cboSort->SetText(QStringLiteral("Data Entry"));
        f.cmdSort_Click();
        f.cboSort->SetText(vocab::fieldLabel(0));
        auto a = Clock::now();
        f.cmdSort_Click();
        sortMs.push_back(msSince(a));
    }
    f.ToggleSort();

    std::vector<QString> names;
    names.reserve(n);
    for (const store::RecordBookmark b : f.mrst->VisibleBookmarks())
        names.push_back(f.mrst->TextOf(b, 0));
    // In the C locale QCollator's sort keys are the plain UTF-8 and ignore the case setting:
    // there the texts are folded first, as the store does.
    bool foldFirst = false;
    {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        foldFirst =
            collator.sortKey(QStringLiteral("a")).compare(collator.sortKey(QStringLiteral("B"))) >
            0;
    }
    std::vector<double> plainMs;
    for (int r = 0; r < 3; ++r) {
        auto a = Clock::now();
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(names.size());
        for (const QString &s : names)
            keys.push_back(collator.sortKey(foldFirst ? s.toCaseFolded() : s));
        std::vector<std::uint32_t> order(names.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&keys](std::uint32_t x, std::uint32_t y) {
            return keys[x].compare(keys[y]) < 0;
        });
        plainMs.push_back(msSince(a));
    }
    const double sm = median(sortMs), pm = median(plainMs);
    std::printf("cmdSort \"Full Name\": %.0f ms; QCollatorSortKey%s + std::sort: %.0f ms; ratio "
                "%.2f   target <= 1.5 (locale %s)%s\n",
                sm, foldFirst ? " of the folded text" : "", pm, sm / pm,
                qPrintable(QLocale().name()), targets.mark(sm / pm <= 1.5));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // One locale for every run, whatever the machine's: the store's sort and QCollator both
    // take it from the environment.
    const QByteArray locale = qEnvironmentVariableIsEmpty("ZPB_BENCH_LOCALE")
                                  ? QByteArray("en_US.UTF-8")
                                  : qgetenv("ZPB_BENCH_LOCALE");
    qputenv("LC_ALL", locale);
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    std::printf("locale %s (Qt: %s)\n", locale.constData(), qPrintable(QLocale().name()));
    modMain::SetApplicationInfo();
    tk::setMsgBoxHook([](const tk::MsgBoxRequest &r) {
        std::fprintf(stderr, "bench_find: box \"%s\"\n", qPrintable(r.text));
        return tk::Answer::OK;
    });
    QTemporaryDir dir;
    if (!dir.isValid())
        die("no temporary folder");
    for (std::uint64_t n : {100000ULL, 1000000ULL})
        benchOneSize(n, dir.path());
    return targets.finish();
}
