#include "skin/progress_dlg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/ffmpeg_ptr.h"
#include "skin/profile.h"
#include "skin/translate.h"
#include "skin/view.h"

namespace tarsel {
namespace {

using FormatPtr = av::InputPtr;
using CodecPtr = av::CodecContextPtr;
using FramePtr = av::FramePtr;
using PacketPtr = av::PacketPtr;
using SwsPtr = av::ScalerPtr;

// An animation is a small clip; these bounds keep a damaged or huge file from eating memory.
constexpr int kMaxFrames = 1000;
constexpr int kMaxSide = 1024;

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

bool DecodeAnimationFrames(const QString& path, QList<QImage>& frames, int& intervalMs) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) return false;
  FormatPtr fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return false;
  const int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return false;
  AVStream* st = fmt->streams[stream];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return false;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return false;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;

  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return false;
  SwsPtr sws;
  QList<QImage> out;

  auto take = [&]() {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      const int w = frame->width, h = frame->height;
      if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || out.size() >= kMaxFrames) continue;
      sws.reset(sws_getCachedContext(sws.release(), w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGB32,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!sws) continue;
      QImage img(w, h, QImage::Format_RGB32);
      uint8_t* dst[1] = {img.bits()};
      const int dstStride[1] = {int(img.bytesPerLine())};
      sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
      out.append(img);
    }
  };
  while (av_read_frame(fmt.get(), packet.get()) >= 0 && out.size() < kMaxFrames) {
    if (packet->stream_index == stream && avcodec_send_packet(ctx.get(), packet.get()) >= 0) take();
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(ctx.get(), nullptr);
  take();
  if (out.isEmpty()) return false;

  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  int ms = rate.num > 0 && rate.den > 0 ? int(1000LL * rate.den / rate.num) : 100;
  intervalMs = std::clamp(ms, 10, 2000);
  frames = out;
  return true;
}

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
  int interval = 100;
  if (!animate.isEmpty() && DecodeAnimationFrames(SkinFilePath(animate), m_frames, interval)) {
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CProgressDlg::ShowNextFrame);
    ShowNextFrame();
    m_timer->start(interval);
  }

  TranslateDialog(this);
  show();
}

CProgressDlg::~CProgressDlg() { Close(); }

void CProgressDlg::ShowNextFrame() {
  if (m_frames.isEmpty()) return;
  m_animate->setPixmap(QPixmap::fromImage(m_frames[m_frame]));
  m_frame = (m_frame + 1) % m_frames.size();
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
  // Everything already waiting, without blocking for more.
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
  if (QWidget* main = AppMainWindow()) main->setEnabled(true);
  hide();
}

void CProgressDlg::reject() {
  if (m_continue) *m_continue = 0;
  Close();
  QDialog::reject();
}

}  // namespace tarsel
