#include "skin/progress_dlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/modal.h"
#include "skin/animation_clip.h"
#include "skin/profile.h"
#include "skin/translate.h"
#include "skin/view.h"

namespace tarsel {
namespace {

// Dialog units of the dialog font, in pixels.
constexpr int kDluX = 2;
constexpr int kDluY = 2;
QRect Dlu(int x, int y, int w, int h) { return QRect(x * kDluX, y * kDluY, w * kDluX, h * kDluY); }

// Quit requests seen while an operation pumps events.
class QuitWatch : public QObject {
 public:
  bool seen = false;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Quit && watched == QCoreApplication::instance()) seen = true;
    return false;
  }
};

}  // namespace

CProgressDlg::CProgressDlg(int* continueFlag, const QString& caption, const QString& message)
    : QDialog(nullptr), m_continue(continueFlag) {
  if (QWidget* main = AppMainWindow()) main->setEnabled(false);

  setObjectName(QString::number(IDD_PROGRESS));
  setModal(false);
  setFixedSize(Dlu(0, 0, 178, 85).size());
  m_animate = new QLabel(this);
  m_animate->setObjectName(QString::number(IDC_PROGRESS_ANIMATE));
  m_animate->setGeometry(Dlu(7, 7, 164, 29));
  m_animate->setAlignment(Qt::AlignCenter);
  m_animate->setAttribute(Qt::WA_TranslucentBackground);
  m_message = new QLabel(QStringLiteral("Static"), this);
  m_message->setObjectName(QString::number(IDC_PROGRESS_MESSAGE));
  m_message->setGeometry(Dlu(7, 40, 164, 13));
  m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_bar = new QProgressBar(this);
  m_bar->setObjectName(QString::number(IDC_PROGRESS_BAR));
  m_bar->setGeometry(Dlu(7, 54, 163, 13));
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancel->setObjectName(QString::number(IDC_PROGRESS_CANCEL));
  m_cancel->setGeometry(Dlu(71, 68, 43, 16));
  m_cancel->setAutoDefault(false);
  connect(m_cancel, &QPushButton::clicked, this, &CProgressDlg::reject);
  m_open = true;

  setWindowTitle(caption.isNull() ? QStringLiteral("Working") : caption);
  m_message->setText(message.isNull() ? QStringLiteral("Click Cancel to cancel the operation") : message);

  const QString animate = GetProfileString(QStringLiteral("ProgressDialog"), QStringLiteral("Animate"));
  auto clip = std::make_unique<CAnimationClip>();
  if (!animate.isEmpty() && clip->Open(SkinFilePath(animate))) {
    m_clip = std::move(clip);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CProgressDlg::ShowNextFrame);
    ShowNextFrame();
    m_timer->start(m_clip->intervalMs());
  }

  TranslateDialog(this);
  show();
}

CProgressDlg::~CProgressDlg() { Close(); }

void CProgressDlg::ShowNextFrame() {
  QImage picture;
  if (m_clip && m_clip->NextFrame(picture)) {
    m_animate->setPixmap(QPixmap::fromImage(picture));
    return;
  }
  // The clip stopped giving pictures: the last one stays.
  if (m_timer) m_timer->stop();
}

void CProgressDlg::SetPos(int percent) {
  if (!m_open) return;
  m_bar->setValue(std::clamp(percent, 0, 100));
}

void CProgressDlg::SetMessage(const QString& text) {
  if (m_open) m_message->setText(text);
}

int CProgressDlg::pos() const { return m_bar->value(); }
QString CProgressDlg::message() const { return m_message->text(); }
bool CProgressDlg::isAnimating() const { return m_timer && m_timer->isActive(); }

bool CProgressDlg::PumpMessages() {
  QuitWatch watch;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return true;
  app->installEventFilter(&watch);
  // Everything already waiting, without blocking for more. The copy or delete that called us stays
  // on the stack meanwhile, like the code below a modal box.
  ModalScope scope;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  app->removeEventFilter(&watch);
  // A quit handled here has already told every running event loop to end, the program's main loop
  // included, so the request outlives this pump without being posted again.
  return !watch.seen;
}

void CProgressDlg::Close() {
  if (!m_open) return;
  m_open = false;
  if (m_timer) m_timer->stop();
  m_clip.reset();
  if (QWidget* main = AppMainWindow()) main->setEnabled(true);
  hide();
}

void CProgressDlg::reject() {
  if (m_continue) *m_continue = 0;
  Close();
  QDialog::reject();
}

}  // namespace tarsel
