/*
 * Holds the router table's rows, turns them into cell text, tooltips, colours, icons and spoken
 * text, and wraps them in a proxy that filters and orders them. New rows come in through SetRows
 * or Apply, which store them, signal the views, redo the counts and then emit rowsChanged. The
 * proxy reads the same rows by source row number, and its order comes from Before rather than from
 * the sort column held by Qt. The model and the proxy each keep their own copy of the alert
 * thresholds, so a change has to be given to both. Sorting uses the last completed check wherever
 * a running check shows placeholders in the cells.
 */
#include "ui/router_table_model.h"

#include <QApplication>
#include <QBrush>
#include <QDateTime>
#include <QFont>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "config/config.h"
#include "rows/cause.h"
#include "rows/facts.h"
#include "ui/router_text.h"
#include "ui/silence_text.h"

namespace korbo::ui {
namespace {

constexpr int kIconSize = 16;

// Online, Offline, Checking, Unknown: the order of the indicator icons.
int indicatorIndex(std::string_view word) {
  // The provider's own words first: counting thousands of rows should not
  // allocate.
  if (word == "Online") return 0;
  if (word == "Offline") return 1;
  if (word == "Checking") return 2;
  if (word == "Unknown") return 3;
  // Other spellings are trimmed and lower-cased first, so " ONLINE " gives 0. An empty or
  // unfamiliar word ends as 3, so the result is always a valid index for indicatorAt and icons_.
  std::string w = base::ToLower(base::TrimSpace(word));
  if (w == "online") return 0;
  if (w == "offline") return 1;
  if (w == "checking") return 2;
  return 3;
}

// `i` is not checked and must be 0 to 3. The entries stand in the order of indicatorIndex's
// results, and icons_ is filled in that order too, so all three have to change together.
const Indicator& indicatorAt(int i) {
  static const Indicator all[4] = {{IconName::kCheck, Tint::kSuccess, "Online"},
                                   {IconName::kCross, Tint::kError, "Offline"},
                                   {IconName::kRefresh, Tint::kWarning, "Checking"},
                                   {IconName::kQuestion, Tint::kDisabled, "Unknown"}};
  return all[i];
}

QString orUnknown(std::string_view s) {
  std::string_view t = base::TrimSpace(s);
  return t.empty() ? QStringLiteral("unknown") : FromRouterBytes(t);
}

// A default time point means no check has finished; it gives an empty cell instead of a date in
// 1970.
QString localTime(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return {};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

// The arrow appears only when an upgrade is named and differs from what runs: "7.14" with upgrade
// "7.16" gives "7.14 → 7.16", while "7.16" with "7.16" stays "7.16".
QString firmware(const rows::Row& row) {
  QString current = FromRouterBytes(row.Firmware);
  if (!row.UpgradeFirmware.empty() && row.UpgradeFirmware != row.Firmware) {
    return QStringLiteral("%1 → %2").arg(current, FromRouterBytes(row.UpgradeFirmware));
  }
  return current;
}

// Rounds to the nearest whole number, so 74.6 gives "75 %". An unset value gives an empty string,
// which callers read as nothing known.
QString percent(std::optional<double> value) {
  return value ? QStringLiteral("%1 %").arg(std::llround(*value)) : QString();
}

bool checked(const rows::Row& row) {
  return row.CheckedAt != std::chrono::system_clock::time_point{};
}

// The length is passed along because a string_view need not end in a null character.
QString fromView(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Case-insensitive, with runs of digits compared as numbers: "7.9" before
// "7.14", "router-2" before "router-10".
int naturalCompare(const QString& a, const QString& b) {
  // The two positions move separately, since equal numbers can take a different number of
  // characters: "007" against "7" moves one by three and the other by one.
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype si = i, sj = j;
      while (si < a.size() && a[si] == QLatin1Char('0')) ++si;
      while (sj < b.size() && b[sj] == QLatin1Char('0')) ++sj;
      qsizetype ei = si, ej = sj;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      // With leading zeros skipped, the run with more digits is the larger number: "14" has two
      // digits and "9" has one, so 9 comes first. Nothing is converted to an integer, so a long
      // run of digits cannot overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      // The runs are equally long here, so comparing them as text gives the same result as
      // comparing the numbers.
      if (int c = QStringView(a).sliced(si, ei - si).compare(QStringView(b).sliced(sj, ej - sj)))
        return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const QChar x = a[i].toCaseFolded();
    const QChar y = b[j].toCaseFolded();
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  // One text has ended and all before it was equal, so the shorter goes first: "7.14" before
  // "7.14.1". A result of 0 does not mean identical texts, as "A01" and "a1" are equal here too.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

Indicator StatusIndicator(std::string_view word) { return indicatorAt(indicatorIndex(word)); }

// Blank is judged on the trimmed text, so a name of only spaces falls through to the address, and
// a blank address to the fixed text for unnamed routers.
QString DisplayName(const rows::Row& row) {
  if (!base::TrimSpace(row.Name).empty()) return FromRouterBytes(row.Name);
  if (!base::TrimSpace(row.Address).empty()) return FromRouterBytes(row.Address);
  return QString::fromUtf8(config::kUnnamedRouter);
}

RouterTableModel::RouterTableModel(QObject* parent) : QAbstractTableModel(parent) {
  // Builds the icons before any view can ask for them. There are no rows yet, so no change is
  // signalled.
  PaletteChanged();
}

int RouterTableModel::rowCount(const QModelIndex& parent) const {
  // Rows have no children, so a valid parent has none; Qt expects this of a table model.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RouterTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// Besides being shown, this text is what most columns sort by, and an empty Updates cell sends its
// row to the end in Before. A change in wording can therefore change the order.
QString RouterTableModel::CellText(const rows::Row& row, int column) {
  switch (column) {
    case kRouter: return DisplayName(row);
    case kModel: return orUnknown(row.Model);
    case kVersion: return orUnknown(row.Version);
    case kUptime: return FromRouterBytes(row.Detail);
    case kCPU:
      if (!row.Health.CPULoad) return {};
      return QStringLiteral("%1 %").arg(*row.Health.CPULoad);
    case kTemperature: {
      const auto hottest = mikrotik::HottestTemperature(row.Health);
      return hottest ? FigureText(*hottest) + QStringLiteral(" °C") : QString();
    }
    case kMemory: return percent(mikrotik::MemoryUsedPercent(row.Health));
    case kUpdates:
      return FromRouterBytes(mikrotik::UpdateText(row.Health, row.Firmware, row.UpgradeFirmware));
    case kAddress: return FromRouterBytes(row.Address);
    case kIdentity: return FromRouterBytes(row.Identity);
    case kFirmware: return firmware(row);
    case kLastChecked: return localTime(row.CheckedAt);
    case kCheckTime:
      // Without this test a router never checked would show its default latency as if it had been
      // measured.
      if (!checked(row)) return {};
      return QString::number(
          std::chrono::duration_cast<std::chrono::milliseconds>(row.Latency).count());
    case kReason:
      // Kept while the router is checked again, as its last result is.
      return FromRouterBytes(rows::ReasonText(row));
    default: return {};
  }
}

// Adds the last result only while a check runs, for example "Checking; last check: Offline — " and
// the cause. The comparisons are exact, unlike those in indicatorIndex, so "checking" in lower
// case gets the plain word.
QString RouterTableModel::StatusText(const rows::Row& row) {
  const QString word = StatusIndicator(row.Status).word;
  if (row.Status != "Checking" || row.LastStatus.empty()) return word;
  QString text = QStringLiteral("%1; last check: %2").arg(word, FromRouterBytes(row.LastStatus));
  if (row.LastStatus == "Offline") {
    // The explained cause is preferred and the raw error text stands in when there is none; with
    // neither, the dash is left out as well.
    QString why = fromView(rows::Explain(row.Why));
    if (why.isEmpty()) why = FromRouterBytes(row.Error);
    if (!why.isEmpty()) text += QStringLiteral(" — ") + why;
  }
  return text;
}

QString RouterTableModel::FullText(const rows::Row& row, int column) {
  if (column == kUptime) {
    if (row.Status == "Offline" && !row.Error.empty()) return FromRouterBytes(row.Error);
    if (row.Status == "Online" && !row.Uptime.empty()) return FromRouterBytes(row.Uptime);
  }
  return CellText(row, column);
}

// Gives one line per failed power supply, then CPU, then temperature. The tooltip and the spoken
// text of the router cell both use these lines, so whatever is coloured is also put into words.
QStringList RouterTableModel::Warnings(const rows::Row& row, const config::Alerts& alerts) {
  QStringList lines;
  const mikrotik::Health& h = row.Health;
  if (h.Sensors) {
    for (const mikrotik::Sensor& s : *h.Sensors) {
      if (mikrotik::IsFailedPowerSupply(s)) {
        lines << QStringLiteral("Power supply %1: %2")
                     .arg(FromRouterBytes(s.Name), FromRouterBytes(s.Value));
      }
    }
  }
  if (CPUOverThreshold(h, alerts)) {
    lines << QStringLiteral("CPU load ") + CellText(row, kCPU) + CPUThresholdMark(alerts);
  }
  const auto hottest = mikrotik::HottestTemperature(h);
  if (hottest && TemperatureOverThreshold(*hottest, alerts)) {
    lines << QStringLiteral("Temperature ") + CellText(row, kTemperature) +
                 TemperatureThresholdMark(alerts);
  }
  return lines;
}

// Decides which cells get the warning colour. A failed power supply has no column of its own, so
// it marks the router's name.
bool RouterTableModel::marked(const rows::Row& r, int column) const {
  switch (column) {
    case kRouter:
      return mikrotik::PowerSupplyFailed(r.Health);
    case kCPU:
      return CPUOverThreshold(r.Health, alerts_);
    case kTemperature: {
      const auto hottest = mikrotik::HottestTemperature(r.Health);
      return hottest && TemperatureOverThreshold(*hottest, alerts_);
    }
    default:
      return false;
  }
}

void RouterTableModel::SetAlerts(const config::Alerts& alerts) {
  if (alerts == alerts_) return;
  alerts_ = alerts;
  if (!rows_.empty()) {
    // Only roles that depend on the thresholds are named. The display text does not change with
    // them, and neither do the counts, so there is no recount.
    emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kColumnCount - 1),
                     {Qt::ForegroundRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
  }
}

QVariant RouterTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const rows::Row& r = row(index.row());
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole: return CellText(r, column);
    case Qt::ToolTipRole: {
      QString text = FullText(r, column);
      if (column == kRouter) {
        text = QStringLiteral("%1 (%2)").arg(text, StatusText(r));
        for (const QString& line : Warnings(r, alerts_)) text += QLatin1Char('\n') + line;
        const QString held = SilenceText(r.Silenced, QDateTime::currentDateTime());
        if (!held.isEmpty()) text += QLatin1Char('\n') + held;
      }
      if (column == kCPU && CPUOverThreshold(r.Health, alerts_)) {
        text = QStringLiteral("CPU load ") + text + CPUThresholdMark(alerts_);
      }
      // A temperature cell has text only when a hottest reading exists, so testing the text first
      // is what allows the dereference on the next line.
      if (column == kTemperature && !text.isEmpty() &&
          TemperatureOverThreshold(*mikrotik::HottestTemperature(r.Health), alerts_)) {
        text = QStringLiteral("Temperature ") + text + TemperatureThresholdMark(alerts_);
      }
      // The reason in a sentence, where there is one.
      if (column == kReason && !text.isEmpty()) {
        const QString why = fromView(rows::Explain(r.Why));
        if (!why.isEmpty()) text = why;
      }
      // Text here means a percentage could be worked out, and the dereferences rely on that
      // needing both memory figures. The min keeps the used part from going below zero: 1024 in
      // total with 256 free gives 768 used, and free memory above the total gives 0.
      if (column == kMemory && !text.isEmpty()) {
        text = QStringLiteral("%1 / %2").arg(
            SizeText(*r.Health.TotalMemory - std::min(*r.Health.FreeMemory, *r.Health.TotalMemory)),
            SizeText(*r.Health.TotalMemory));
      }
      // An invalid QVariant, unlike an empty string, tells Qt that there is no tooltip.
      return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case Qt::DecorationRole:
      if (column == kRouter) return icons_[static_cast<size_t>(indicatorIndex(r.Status))];
      return {};
    case Qt::ForegroundRole:
      if (marked(r, column)) {
        return QBrush(ColorOf(Tint::kWarning, ColorsFor(QApplication::palette())));
      }
      return {};
    case Qt::AccessibleTextRole: {
      // Colour is never the only signal: the status word is spoken too, and
      // so is what makes a cell stand out.
      if (column == kRouter) {
        QString text = QStringLiteral("%1, %2").arg(DisplayName(r), StatusIndicator(r.Status).word);
        for (const QString& line : Warnings(r, alerts_)) text += QStringLiteral(", ") + line;
        const QString held = SilenceText(r.Silenced, QDateTime::currentDateTime());
        if (!held.isEmpty()) text += QStringLiteral(", ") + held;
        return text;
      }
      const QString text = CellText(r, column);
      if (column == kCPU && marked(r, column)) return text + CPUThresholdMark(alerts_);
      if (column == kTemperature && marked(r, column)) {
        return text + TemperatureThresholdMark(alerts_);
      }
      return text;
    }
    case Qt::AccessibleDescriptionRole:
      if (column == kRouter) return StatusIndicator(r.Status).word;
      return {};
    case kSilenceTextRole:
      // The silence roles answer for the router column alone, and only while the row is silenced.
      // The text is made anew on each request because it is given the current time.
      if (column != kRouter || r.Silenced.Why == rows::Silence::kNone) return {};
      return SilenceText(r.Silenced, QDateTime::currentDateTime());
    case kSilenceIconRole:
      if (column != kRouter || r.Silenced.Why == rows::Silence::kNone) return {};
      return silenceIcon_;
    case Qt::FontRole: {
      const QFont base = QApplication::font();
      return column == kRouter ? BoldFont(base) : CaptionFont(base);
    }
    case Qt::TextAlignmentRole:
      if (column == kCheckTime || column == kCPU || column == kTemperature || column == kMemory) {
        return int(Qt::AlignTrailing | Qt::AlignVCenter);
      }
      return int(Qt::AlignLeading | Qt::AlignVCenter);
    default: return {};
  }
}

QVariant RouterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return ColumnTitle(section);
  if (role == Qt::FontRole) return BoldFont(CaptionFont(QApplication::font()));
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeading | Qt::AlignVCenter);
  return {};
}

QString RouterTableModel::ColumnTitle(int column) {
  {
    switch (column) {
      case kRouter: return QStringLiteral("Router");
      case kModel: return QStringLiteral("Model");
      case kVersion: return QStringLiteral("Version");
      case kUptime: return QStringLiteral("Uptime");
      case kCPU: return QStringLiteral("CPU");
      case kTemperature: return QStringLiteral("Temperature");
      case kMemory: return QStringLiteral("Memory");
      case kUpdates: return QStringLiteral("Updates");
      case kAddress: return QStringLiteral("Address");
      case kIdentity: return QStringLiteral("Identity");
      case kFirmware: return QStringLiteral("Firmware");
      case kLastChecked: return QStringLiteral("Last checked");
      case kCheckTime: return QStringLiteral("Check time (ms)");
      case kReason: return QStringLiteral("Reason");
      default: return {};
    }
  }
}

void RouterTableModel::SetRows(std::vector<rows::Row> list) {
  // Rows are matched by position. A different count resets the model, which makes views drop their
  // selection and current row; with an equal count only rows that differ are signalled.
  if (list.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(list);
    endResetModel();
    recount();
    emit rowsChanged();
    return;
  }
  std::vector<int> changed;
  for (size_t i = 0; i < list.size(); ++i) {
    if (rows_[i] == list[i]) continue;
    rows_[i] = std::move(list[i]);
    changed.push_back(static_cast<int>(i));
  }
  emitChanged(changed);
}

// Takes a partial update. False means the changes do not fit the rows held and nothing was
// altered, so the caller still has the old list. Entries past the end are skipped.
bool RouterTableModel::Apply(rows::RowChanges changes) {
  if (changes.Count != rows_.size()) {
    // Every row is named when the count changes; changes that reach the
    // window out of order may not, and would leave blank rows.
    std::vector<rows::Row> list(changes.Count);
    std::vector<bool> named(changes.Count, false);
    // Counts distinct rows, not entries: a count of 3 with entries for rows 0, 1 and 1 gives 2 and
    // is refused. When a row is named twice, the later entry wins.
    size_t count = 0;
    for (auto& [i, r] : changes.Rows) {
      if (i >= list.size()) continue;
      if (!named[i]) ++count;
      named[i] = true;
      list[i] = std::move(r);
    }
    if (count != changes.Count) return false;
    SetRows(std::move(list));
    return true;
  }
  std::vector<int> changed;
  changed.reserve(changes.Rows.size());
  for (auto& [i, r] : changes.Rows) {
    if (i >= rows_.size() || rows_[i] == r) continue;
    rows_[i] = std::move(r);
    changed.push_back(static_cast<int>(i));
  }
  // The entries may come in any order, but emitChanged takes the first and last as the ends of its
  // span: 7, 2, 5 has to become 2, 5, 7. A row listed twice does no harm.
  std::sort(changed.begin(), changed.end());
  emitChanged(changed);
  return true;
}

// `changed` must be ascending, and rows_ must already hold the new values, because proxies and
// views read them while the signal is being handled.
void RouterTableModel::emitChanged(const std::vector<int>& changed) {
  if (changed.empty()) return;
  // One signal for the whole span: a sorting proxy re-sorts the rows of
  // each signal by searching the rows it holds in order, and with several
  // signals those still include rows changed by the later ones, out of
  // place; what it inserted among them would then stay out of order.
  emit dataChanged(index(changed.front(), 0), index(changed.back(), kColumnCount - 1));
  // The counts are redone before rowsChanged, so whoever handles that signal reads the new ones.
  // During dataChanged they are still the old ones.
  recount();
  emit rowsChanged();
}

void RouterTableModel::recount() {
  Counts c;
  c.total = static_cast<int>(rows_.size());
  // By the last completed check: a router checked again still counts as
  // what it was, so the counts hold through a round. One never checked
  // counts as being checked, or as unknown before its first round.
  for (const rows::Row& r : rows_) {
    const std::string_view last = rows::LastKnown(r);
    if (last == "Online") {
      ++c.online;
    } else if (last == "Offline") {
      ++c.offline;
    } else if (indicatorIndex(r.Status) == 2) {
      // The 2 is indicatorIndex's result for "Checking".
      ++c.checking;
    } else {
      ++c.unknown;
    }
  }
  counts_ = c;
}

// The icons are drawn in palette colours and kept, so this has to run again after a palette
// change; the warning brush is worked out on each request and only needs the repaint signalled
// below.
void RouterTableModel::PaletteChanged() {
  const QPalette palette = QApplication::palette();
  const NamedColors colors = ColorsFor(palette);
  for (int i = 0; i < 4; ++i) {
    const Indicator& ind = indicatorAt(i);
    icons_[static_cast<size_t>(i)] =
        StatusIcon(ind.icon, ColorOf(ind.tint, colors), palette.color(QPalette::Base), kIconSize);
  }
  // In the text's colour, so the mark reads like the name beside it.
  silenceIcon_ = TintedIcon(IconName::kBellOff, palette.color(QPalette::Text), kIconSize);
  // A selected row is painted on the highlight colour, so the mark gets its own pixmaps in the
  // matching text colour, for normal and for doubled pixel density.
  for (qreal dpr : {1.0, 2.0}) {
    silenceIcon_.addPixmap(
        TintedPixmap(IconName::kBellOff, palette.color(QPalette::HighlightedText), kIconSize, dpr),
        QIcon::Selected);
  }
  // The warning colour of marked cells changes with the palette too.
  if (!rows_.empty()) {
    emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kColumnCount - 1),
                     {Qt::DecorationRole, Qt::ForegroundRole, kSilenceIconRole});
  }
}

// ---- RouterFilterModel -----------------------------------------------------

RouterFilterModel::RouterFilterModel(RouterTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  setSourceModel(source);
  // Makes the proxy sort and filter again when the source signals changed rows.
  setDynamicSortFilter(true);
  // Sorting is always on; lessThan itself follows key_ and order_.
  QSortFilterProxyModel::sort(0, Qt::AscendingOrder);
}

void RouterFilterModel::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // The search text affects which rows are shown but not their order, so filtering again is
  // enough.
  invalidateFilter();
}

void RouterFilterModel::SetStatusFilter(StatusFilter filter) {
  if (filter == status_) return;
  status_ = filter;
  invalidateFilter();
}

bool RouterFilterModel::filtering() const {
  // Text of only spaces does not count, in line with filterAcceptsRow, which trims it and then
  // accepts every row.
  return status_ != StatusFilter::kAll || !text_.trimmed().isEmpty();
}

void RouterFilterModel::SetProblemsFirst(bool on) {
  if (on == problemsFirst_) return;
  problemsFirst_ = on;
  invalidate();
}

void RouterFilterModel::SetAlerts(const config::Alerts& alerts) {
  if (alerts == alerts_) return;
  alerts_ = alerts;
  // With problems first, the thresholds decide the order, and invalidate also filters again.
  // Otherwise they matter only to the problems filter, and under any other filter nothing needs
  // redoing.
  if (problemsFirst_) {
    invalidate();
  } else if (status_ == StatusFilter::kProblems) {
    invalidateFilter();
  }
}

// Stores the key and direction for Before and leaves Qt's own sort at column 0, ascending. Passing
// the direction on to Qt as well would turn the order round twice. A column out of range becomes
// -1, which keeps source order.
void RouterFilterModel::sort(int column, Qt::SortOrder order) {
  key_ = (column >= 0 && column < RouterTableModel::kColumnCount) ? column : -1;
  order_ = order;
  invalidate();
}

bool StatusFilterAccepts(StatusFilter filter, const rows::Row& row, const config::Alerts& alerts) {
  switch (filter) {
    case StatusFilter::kAll: return true;
    case StatusFilter::kProblems:
      // What "Problems first" lifts, and routers no check has reached.
      return rows::IsProblem(row, alerts) ||
             (rows::LastKnown(row).empty() && row.Status != "Checking");
    case StatusFilter::kOffline: return rows::LastKnown(row) == "Offline";
    case StatusFilter::kOnline: return rows::LastKnown(row) == "Online";
  }
  return true;
}

bool RouterFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  const rows::Row& r = source_->row(sourceRow);
  if (!StatusFilterAccepts(status_, r, alerts_)) return false;
  const QString needle = text_.trimmed();
  if (needle.isEmpty()) return true;
  // A match in one field is enough. These are the stored fields, not the cell texts, so an error
  // is found even while the cell shows something else.
  for (const std::string* field : {&r.Name, &r.Address, &r.Model, &r.Version, &r.Detail, &r.Error}) {
    if (FromRouterBytes(*field).contains(needle, Qt::CaseInsensitive)) return true;
  }
  return false;
}

// What a column sorts by: the cell's text, except where a check under way
// shows placeholders ("unknown", "Contacting router..."); those columns go by
// the last completed check, so a round moves no row.
QString RouterFilterModel::SortText(const rows::Row& row, int column) {
  using RT = RouterTableModel;
  if (row.Status != "Checking") return RT::CellText(row, column);
  const std::string_view last = rows::LastKnown(row);
  // A router last seen offline, or never checked, sorts as "unknown" even if an older model or
  // version is still stored, since that is what its cell shows outside a check.
  auto kept = [&](const std::string& value) {
    return last == "Online" ? orUnknown(value) : QStringLiteral("unknown");
  };
  switch (column) {
    case RT::kModel: return kept(row.LastModel);
    case RT::kVersion: return kept(row.LastVersion);
    case RT::kUptime:
      if (last == "Online") return FromRouterBytes(row.Uptime);
      if (last == "Offline") return FromRouterBytes(row.Error);
      return {};
    default: return RT::CellText(row, column);
  }
}

// Figures are compared as numbers because naturalCompare knows no minus sign: it would put "-5 °C"
// before "-20 °C".
std::optional<double> RouterFilterModel::Figure(const rows::Row& row, int column) {
  using RT = RouterTableModel;
  switch (column) {
    case RT::kCPU:
      if (!row.Health.CPULoad) return std::nullopt;
      return static_cast<double>(*row.Health.CPULoad);
    case RT::kTemperature: return mikrotik::HottestTemperature(row.Health);
    case RT::kMemory: return mikrotik::MemoryUsedPercent(row.Health);
    default: return std::nullopt;
  }
}

namespace {

bool isFigure(int column) {
  using RT = RouterTableModel;
  return column == RT::kCPU || column == RT::kTemperature || column == RT::kMemory;
}

// Whether the row has a value in a column where rows without one go last
// whatever the direction: figures, and updates (nothing to update).
bool known(const rows::Row& row, int column) {
  if (isFigure(column)) return RouterFilterModel::Figure(row, column).has_value();
  if (column == RouterTableModel::kUpdates) {
    return !RouterTableModel::CellText(row, column).isEmpty();
  }
  return true;
}

}  // namespace

// Negative means `a` goes first in ascending order. The direction is left to Before, so nothing
// here should look at order_.
int RouterFilterModel::compare(const rows::Row& a, const rows::Row& b) const {
  using RT = RouterTableModel;
  if (isFigure(key_)) {
    const auto fa = Figure(a, key_);
    const auto fb = Figure(b, key_);
    if (!fa || !fb) return 0;  // both unknown: Before settled any other case
    return *fa < *fb ? -1 : (*fb < *fa ? 1 : 0);
  }
  switch (key_) {
    case RT::kUptime: {
      // Online routers (by their last completed check) by how long they
      // have been up, then the rest by text.
      auto ua = rows::LastKnown(a) == "Online" ? rows::UptimeSeconds(a.Uptime) : std::nullopt;
      auto ub = rows::LastKnown(b) == "Online" ? rows::UptimeSeconds(b.Uptime) : std::nullopt;
      if (ua && ub) return *ua < *ub ? -1 : (*ua > *ub ? 1 : 0);
      // A known uptime goes ahead of one that is missing or unreadable. Being part of the compared
      // result, this turns round in descending order, unlike the rule in known.
      if (ua || ub) return ua ? -1 : 1;
      break;
    }
    case RT::kLastChecked:
      // A router never checked holds the default time, the epoch, and so comes before those
      // checked since when ascending.
      return a.CheckedAt < b.CheckedAt ? -1 : (b.CheckedAt < a.CheckedAt ? 1 : 0);
    case RT::kCheckTime: {
      // Never checked sorts last.
      const bool ca = a.CheckedAt != std::chrono::system_clock::time_point{};
      const bool cb = b.CheckedAt != std::chrono::system_clock::time_point{};
      // This too is relative to ascending order, as Before negates the result for descending.
      if (ca != cb) return ca ? -1 : 1;
      return a.Latency < b.Latency ? -1 : (b.Latency < a.Latency ? 1 : 0);
    }
    default: break;
  }
  return naturalCompare(SortText(a, key_), SortText(b, key_));
}

// Only the row numbers are used; the column is the 0 given to Qt's sort, not the one the user
// chose.
bool RouterFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  return Before(left.row(), right.row());
}

bool RouterFilterModel::Before(int li, int ri) const {
  const rows::Row& a = source_->row(li);
  const rows::Row& b = source_->row(ri);
  if (problemsFirst_) {
    const bool pa = rows::IsProblem(a, alerts_);
    const bool pb = rows::IsProblem(b, alerts_);
    // Decided before the direction is looked at, so problems stay on top in descending order too.
    if (pa != pb) return pa;
  }
  if (key_ >= 0) {
    const bool ka = known(a, key_);
    // Also settled ahead of the direction. With CPU unknown at row 0, 50 at row 2 and 75 at row 4,
    // ascending gives 2, 4, 0 and descending gives 4, 2, 0.
    if (ka != known(b, key_)) return ka;
    int c = compare(a, b);
    if (order_ == Qt::DescendingOrder) c = -c;
    if (c != 0) return c < 0;
  }
  // Ties go by source row in both directions, so two different rows never compare as equal and the
  // order does not depend on which changes led to it.
  return li < ri;
}

}  // namespace korbo::ui
