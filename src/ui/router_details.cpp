/*
 * Shows one router's facts as captioned labels. The constructor builds a caption and a value label
 * for each entry of kCaptions and keeps the values in fields_; ShowRow finds them again by caption
 * and rewrites them from the row, partly through the text helpers, whose empty result means
 * unknown and appears as a dash. The row, proxy and thresholds last given are kept, so SetAlerts
 * can redraw without new input. History takes its own path: ShowRow emits historyWanted, and the
 * answer comes back through ShowHistory with the router's key.
 */
#include "ui/router_details.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "mikrotik/health.h"
#include "ui/history_view.h"
#include "ui/icons.h"
#include "ui/router_table_model.h"
#include "ui/router_text.h"
#include "ui/silence_text.h"
#include "ui/theme.h"

namespace korbo::ui {
namespace {

// The order here is the order on screen. A caption is also the key that value() looks up, and
// without its spaces it ends the label's object name: "CPU load" gives "detailsCPUload". ShowRow
// uses the looked-up label without a null check, so a caption it sets must be listed here, spelled
// the same.
const char* const kCaptions[] = {
    "Status", "Alerts",   "Address", "Transport", "Proxy",        "Identity",   "Model",
    "Board",  "RouterOS", "Updates", "Firmware",  "Architecture", "CPU",        "CPU load",
    "Memory", "Storage",  "Sensors", "Uptime",    "Last checked", "Check time", "Error"};

QString orDash(const QString& s) { return s.isEmpty() ? QStringLiteral("—") : s; }

QString transport(const rows::Row& row) {
  if (!row.UseTLS) return QStringLiteral("Plain API");
  return row.Verify ? QStringLiteral("TLS, certificate verified")
                    : QStringLiteral("TLS, certificate not verified");
}

// The upgrade is mentioned only when its version is known and differs from the current one. If
// only the upgrade version is known, the current one reads as a dash within the sentence.
QString firmware(const rows::Row& row) {
  QString current = FromRouterBytes(row.Firmware);
  if (!row.UpgradeFirmware.empty() && row.UpgradeFirmware != row.Firmware) {
    return QStringLiteral("%1 (upgrade to %2 available)")
        .arg(orDash(current), FromRouterBytes(row.UpgradeFirmware));
  }
  return current;
}

// "412.3 MiB used of 1.0 GiB (40 %)"; empty unless both are known.
QString usage(const std::optional<uint64_t>& free, const std::optional<uint64_t>& total) {
  if (!free || !total || *total == 0) return {};
  // The sizes are unsigned, so a free figure above the total is capped to give 0 used instead of
  // wrapping round. With 600 MiB free of 1024 MiB, 424 MiB are used, and 41.4 rounds to 41 %.
  const uint64_t used = *total - std::min(*free, *total);
  return QStringLiteral("%1 used of %2 (%3 %)")
      .arg(SizeText(used), SizeText(*total))
      .arg(std::llround(100.0 * static_cast<double>(used) / static_cast<double>(*total)));
}

QString cpuLoad(const mikrotik::Health& h, const config::Alerts& alerts) {
  if (!h.CPULoad) return {};
  QString text = QStringLiteral("%1 %").arg(*h.CPULoad);
  if (h.CPUCount) {
    text += *h.CPUCount == 1 ? QStringLiteral(" of 1 CPU")
                             : QStringLiteral(" of %1 CPUs").arg(*h.CPUCount);
  }
  if (CPUOverThreshold(h, alerts)) text += CPUThresholdMark(alerts);
  return text;
}

QString storage(const mikrotik::Health& h) {
  // Bad blocks are added only to a known usage, and only above zero; without both disk sizes the
  // field stays empty.
  QString text = usage(h.FreeHDD, h.TotalHDD);
  if (!text.isEmpty() && h.BadBlocks && *h.BadBlocks > 0) {
    text += QStringLiteral(", %1 % bad blocks").arg(FigureText(*h.BadBlocks));
  }
  return text;
}

// Why a group of facts could not be read, in plain words, then the error
// itself for whoever looks further.
QString unread(const std::string& error) {
  // Lower case is for matching only; the message shown keeps the router's own spelling.
  const std::string lower = base::ToLower(error);
  auto has = [&](const char* part) { return lower.find(part) != std::string::npos; };
  QString why;
  // The first match wins, so an error that fits several groups gets the earliest explanation. For
  // example, "not enough permissions (9)" contains "permission" and is put down to the user's
  // group.
  if (has("no such command") || has("no such item")) {
    why = QStringLiteral("this router's RouterOS does not offer it.");
  } else if (has("permission") || has("not allowed") || has("policy")) {
    why = QStringLiteral("the user's group may not read it.");
  } else if (has("deadline exceeded") || has("timed out") || has("timeout")) {
    why = QStringLiteral("the router did not answer in time.");
  }
  const QString raw = FromRouterBytes(error);
  if (why.isEmpty())
    return raw.isEmpty() ? QStringLiteral("Not read.") : QStringLiteral("Not read: ") + raw;
  // Both texts go into a single arg call, which fills the two places in one pass. With chained
  // calls, a "%1" or "%2" inside the first text could be taken for a place to fill.
  return QStringLiteral("Not read: %1 (%2)").arg(why, raw);
}

// Whether a sensor's line is marked: a failed power supply, a temperature at
// or over its threshold.
bool markedSensor(const mikrotik::Sensor& s, const config::Alerts& alerts) {
  if (mikrotik::IsFailedPowerSupply(s)) return true;
  // A reading without a number is never compared with the threshold, and fans, voltages and other
  // kinds are not compared at all.
  return s.Kind == mikrotik::SensorKind::kTemperature && s.Number &&
         TemperatureOverThreshold(*s.Number, alerts);
}

QString sensors(const mikrotik::Health& h, const config::Alerts& alerts) {
  // A missing list and an empty one differ: missing gives the read error, or nothing if there was
  // none, while an empty list means the router was asked and has no sensors.
  if (!h.Sensors) return h.SensorsError.empty() ? QString() : unread(h.SensorsError);
  if (h.Sensors->empty()) return QStringLiteral("No sensors");
  QStringList lines;
  for (const mikrotik::Sensor& sensor : *h.Sensors) {
    QString line = SensorText(sensor);
    if (mikrotik::IsFailedPowerSupply(sensor)) {
      line += FailedSupplyMark();
    } else if (markedSensor(sensor, alerts)) {
      line += TemperatureThresholdMark(alerts);
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

// "7.15.3 installed, 7.16.2 available (stable channel)", or "7.16.2
// installed, up to date (stable channel)".
QString updates(const mikrotik::Health& h) {
  // Without an installed version there is nothing to compare, so the field holds the read error or
  // stays empty.
  if (h.InstalledVersion.empty()) return h.UpdateError.empty() ? QString() : unread(h.UpdateError);
  QString text = FromRouterBytes(h.InstalledVersion) + QStringLiteral(" installed");
  if (h.LatestVersion.empty()) {
    text += QStringLiteral(", latest not known yet");
  } else if (mikrotik::OSUpdateAvailable(h)) {
    text += QStringLiteral(", %1 available").arg(FromRouterBytes(h.LatestVersion));
  } else {
    text += QStringLiteral(", up to date");
  }
  if (!h.Channel.empty()) text += QStringLiteral(" (%1 channel)").arg(FromRouterBytes(h.Channel));
  return text;
}

}  // namespace

RouterDetails::RouterDetails(QWidget* parent) : QFrame(parent) {
  setObjectName("routerDetails");
  setAccessibleName(QStringLiteral("Router details"));
  setFrameShape(QFrame::StyledPanel);
  // Lets the panel itself take the focus by click or Tab, so that keyPressEvent can receive
  // Escape.
  setFocusPolicy(Qt::StrongFocus);

  title_ = new QLabel(this);
  title_->setObjectName("detailsTitle");
  title_->setFont(BoldFont(title_->font()));
  title_->setWordWrap(true);
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  close_ = new QToolButton(this);
  close_->setObjectName("detailsClose");
  close_->setAutoRaise(true);
  close_->setText(QStringLiteral("✕"));
  close_->setToolTip(QStringLiteral("Close details (Esc)"));
  close_->setAccessibleName(QStringLiteral("Close details"));
  connect(close_, &QToolButton::clicked, this, &RouterDetails::closeRequested);

  auto* head = new QHBoxLayout;
  head->addWidget(title_, 1);
  head->addWidget(close_, 0, Qt::AlignTop);

  cause_ = new QLabel(this);
  cause_->setObjectName("detailsCause");
  cause_->setWordWrap(true);

  auto* body = new QWidget;
  // A grid rather than a QFormLayout: the form layout did not give a value
  // that wraps the height its text needs at the width it gets, and cut it to
  // the lines it had room for.
  auto* form = new QGridLayout(body);
  form->setContentsMargins(0, 0, 0, 0);
  form->setColumnStretch(1, 1);
  int line = 0;
  for (const char* caption : kCaptions) {
    auto* value = new QLabel(body);
    value->setObjectName(QStringLiteral("details%1").arg(QString(caption).remove(' ')));
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setTextFormat(Qt::PlainText);
    auto* label = new QLabel(QString(caption), body);
    label->setFont(CaptionFont(label->font()));
    label->setBuddy(value);
    value->setAccessibleName(QString(caption));
    // Kept because ShowRow hides this caption together with its value; the other captions stay
    // visible.
    if (QString(caption) == QStringLiteral("Alerts")) alertsCaption_ = label;
    form->addWidget(label, line, 0, Qt::AlignLeading | Qt::AlignTop);
    form->addWidget(value, line, 1);
    ++line;
    fields_.emplace_back(QString(caption), value);
  }
  // The history below the facts, in the same scrolled column.
  auto* column = new QWidget;
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->addWidget(body);
  history_ = new HistoryView(column);
  history_->setObjectName("detailsHistory");
  columnLayout->addWidget(history_);
  columnLayout->addStretch(1);
  // The key and name are read when the button is pressed, so the export concerns the router shown
  // at that moment. With no row, nothing is emitted.
  connect(history_, &HistoryView::exportRequested, this, [this] {
    if (row_) emit exportHistoryRequested(row_->Key, DisplayName(*row_));
  });
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(column);
  // The column follows the width of the view, so with the horizontal bar off long values wrap and
  // the panel scrolls only up and down.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->addLayout(head);
  layout->addWidget(cause_);
  layout->addWidget(scroll, 1);
  setMinimumWidth(220);
  // Hidden until the first ShowRow, as there is no row to show yet.
  hide();
}

// Returns null for a caption that is not in kCaptions; the comparison is exact, including case and
// spaces.
QLabel* RouterDetails::value(const QString& caption) const {
  for (const auto& [c, label] : fields_) {
    if (c == caption) return label;
  }
  return nullptr;
}

void RouterDetails::ShowRow(const rows::Row& row, const QString& proxy) {
  // A new router, or a new check of this one: its history has moved on.
  const bool anotherRouter = !row_ || row_->Key != row.Key;
  const bool newCheck = anotherRouter || row_->CheckedAt != row.CheckedAt;
  if (anotherRouter) history_->Clear();
  row_ = row;
  proxy_ = proxy;
  history_->SetLastStatus(row.LastStatus);
  title_->setText(DisplayName(row));
  const QString explained = QString::fromUtf8(rows::Explain(row.Why).data(),
                                              static_cast<qsizetype>(rows::Explain(row.Why).size()));
  // The explanation is shown only for an offline router. Otherwise the text is emptied and the
  // label hidden, so it takes no space and no old cause remains.
  cause_->setText(row.Status == "Offline" ? explained : QString());
  cause_->setVisible(!cause_->text().isEmpty());
  const QColor red = ColorOf(Tint::kError, ColorsFor(palette()));
  cause_->setStyleSheet(QStringLiteral("color: %1;").arg(red.name()));

  // A default time point stands for a router not checked yet; its check time is then a dash rather
  // than "0 ms".
  const bool checked = row.CheckedAt != std::chrono::system_clock::time_point{};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(row.Latency).count();
  const QColor warning = ColorOf(Tint::kWarning, ColorsFor(palette()));
  // Writes one field in both its forms. An empty text is a dash on screen and "none" when spoken,
  // so an empty Identity becomes "Identity: none".
  auto set = [&](const char* caption, const QString& text, bool marked = false) {
    QLabel* label = value(caption);
    label->setText(orDash(text));
    // The words say it; the colour only draws the eye.
    const QString style = marked ? QStringLiteral("color: %1;").arg(warning.name()) : QString();
    // Setting a style sheet makes Qt style the label again, so this is done only on a change. An
    // unmarked field gets an empty sheet, which removes the colour of an earlier mark.
    if (label->styleSheet() != style) label->setStyleSheet(style);
    // A screen reader reads a label's accessible name instead of its text:
    // the name carries the value, or the field would be read without it.
    // One line per sensor on screen; said as one list.
    QString said = text;
    said.replace(QLatin1Char('\n'), QStringLiteral("; "));
    const QString spoken = QStringLiteral("%1: %2").arg(
        QString::fromUtf8(caption), said.isEmpty() ? QStringLiteral("none") : said);
    // A changed name is announced to assistive software, so an unchanged one is not set again.
    if (label->accessibleName() != spoken) label->setAccessibleName(spoken);
  };
  set("Status", StatusIndicator(row.Status).word);
  // Only while they are held back: a line that says nothing most of the time
  // would be read out every time.
  const QString held = SilenceEndText(row.Silenced, QDateTime::currentDateTime());
  switch (row.Silenced.Why) {
    case rows::Silence::kNone:
      set("Alerts", {});
      break;
    case rows::Silence::kMuted:
      set("Alerts", QStringLiteral("Muted until ") + held);
      break;
    case rows::Silence::kMaintenance:
      set("Alerts", QStringLiteral("Held for maintenance until ") + held);
      break;
  }
  // Caption and value are hidden together, or one would be left alone in its grid row.
  alertsCaption_->setHidden(row.Silenced.Why == rows::Silence::kNone);
  value("Alerts")->setHidden(row.Silenced.Why == rows::Silence::kNone);
  set("Address", FromRouterBytes(row.Address));
  set("Transport", transport(row));
  set("Proxy", proxy.isEmpty() ? QStringLiteral("none (direct connection)") : proxy);
  set("Identity", FromRouterBytes(row.Identity));
  set("Model", RouterTableModel::CellText(row, RouterTableModel::kModel));
  set("Board", FromRouterBytes(row.Board));
  set("RouterOS", RouterTableModel::CellText(row, RouterTableModel::kVersion));
  set("Updates", updates(row.Health));
  set("Firmware", firmware(row));
  set("Architecture", FromRouterBytes(row.Architecture));
  set("CPU", FromRouterBytes(row.CPU));
  set("CPU load", cpuLoad(row.Health, alerts_), CPUOverThreshold(row.Health, alerts_));
  set("Memory", usage(row.Health.FreeMemory, row.Health.TotalMemory));
  set("Storage", storage(row.Health));
  // Only the marked lines' words stand out: one colour for the whole list
  // would paint the sensors that are fine too.
  set("Sensors", sensors(row.Health, alerts_));
  set("Uptime", row.Status == "Online" ? FromRouterBytes(row.Uptime) : QString());
  set("Last checked", RouterTableModel::CellText(row, RouterTableModel::kLastChecked));
  set("Check time", checked ? QStringLiteral("%1 ms").arg(ms) : QString());
  set("Error", FromRouterBytes(row.Error));
  QFrame::show();
  // Comes last, when row_ already holds the new key, so a slot that answers at once through
  // ShowHistory passes the key test there.
  if (newCheck) emit historyWanted(row.Key);
}

void RouterDetails::SetAlerts(const config::Alerts& alerts) {
  // Equal thresholds cause no redraw. New ones are stored even with no row shown, and the next
  // ShowRow uses them.
  if (alerts == alerts_) return;
  alerts_ = alerts;
  if (row_) ShowRow(*row_, proxy_);
}

void RouterDetails::ShowHistory(const std::string& key, const history::RouterHistory& h) {
  // An answer may arrive after the user has moved to another router or closed the panel; it is
  // dropped unless its key is the one shown.
  if (row_ && row_->Key == key) history_->ShowHistory(h);
}

void RouterDetails::ShowHistoryUnavailable(const QString& reason) {
  history_->ShowUnavailable(reason);
}

void RouterDetails::Dismiss() {
  // Without a row, a late ShowHistory is ignored, and the next ShowRow counts as another router
  // even for the same key, so the history is requested afresh.
  row_.reset();
  history_->Clear();
  hide();
}

void RouterDetails::keyPressEvent(QKeyEvent* event) {
  // Escape only asks for closing: the panel stays until the receiver of closeRequested calls
  // Dismiss. The event is not passed on, while other keys get the default handling.
  if (event->key() == Qt::Key_Escape) {
    emit closeRequested();
    return;
  }
  QFrame::keyPressEvent(event);
}

}  // namespace korbo::ui
