/*
 * Builds the two tables that describe the skin: the buttons with their views and art, and the
 * profile keys with their syntax. ProfileKeys puts together fixed rows, groups of keys shared by
 * several sections, and the rows of each button in ButtonSections. A button added to that list
 * thus gets its profile keys without further work, and its art decides whether its mask and
 * caption keys are required.
 */
#include "tools/skingen/skin_layout.h"

#include "tools/skingen/icons.h"

namespace tarsel::skingen {

// The list is built on the first call and the same object is returned from then on, so references
// to it stay valid while the program runs. The section names are string literals and need no
// owner.
const QList<ButtonSection>& ButtonSections() {
  using S = ButtonShape;
  // The defaults describe a button without caption, neither active nor dangerous. As `danger`
  // comes last, a row that sets it must also spell out the caption and `active`, as BTN_CLOSE does
  // with "", false, true.
  auto art = [](S shape, Icon icon, const char* caption = "", bool active = false, bool danger = false) {
    return ButtonArt{shape, int(icon), QString::fromUtf8(caption), active, danger};
  };
  // The two flags after the name are dscView and liveView, in that order; swapping them would
  // still compile but would have CheckSkin test the button against the wrong background. The disk
  // and camera segments exist once for each view, with `active` set on the one that stands for the
  // view itself: BTN_DSC_DV on the still-camera view, BTN_LIVE_LIVE on the live view.
  static const QList<ButtonSection> sections = {
      {"BTN_HIDDEN", true, true, art(S::kHeaderRound, Icon::kMinus)},
      {"BTN_CLOSE", true, true, art(S::kHeaderRound, Icon::kClose, "", false, true)},
      {"BTN_LOGO", true, true, art(S::kLogo, Icon::kLens)},
      {"BTN_DSC_LIVE", true, false, art(S::kSegmentRight, Icon::kVideoCamera, "Live camera")},
      {"BTN_DSC_DV", true, false, art(S::kSegmentLeft, Icon::kDisk, "Camera disk", true)},
      {"BTN_DSC_TRANSFER", true, false, art(S::kAction, Icon::kPhoto, "View")},
      {"BTN_DSC_ENHANCEMENT", true, false, art(S::kAction, Icon::kSparkle, "Enhance")},
      {"BTN_DSC_SELECTALL", true, false, art(S::kAction, Icon::kCheckSquare, "Select all")},
      {"BTN_DSC_DELETE", true, false, art(S::kAction, Icon::kTrash, "Delete", false, true)},
      {"BTN_DSC_MAIL", true, false, art(S::kAction, Icon::kMail, "Mail")},
      {"BTN_DSC_SAVEAS", true, false, art(S::kAction, Icon::kFolderArrow, "Copy to")},
      {"BTN_SLD_PREV", true, false, art(S::kMedia, Icon::kChevronLeft)},
      {"BTN_SLD_NEXT", true, false, art(S::kMedia, Icon::kChevronRight)},
      {"BTN_SLD_PLAY", true, false, art(S::kMedia, Icon::kPlay)},
      {"BTN_SLD_STOP", true, false, art(S::kMedia, Icon::kStop)},
      {"BTN_SLD_PAUSE", true, false, art(S::kMedia, Icon::kPause)},
      {"BTN_LIVE_DV", false, true, art(S::kSegmentLeft, Icon::kDisk, "Camera disk")},
      {"BTN_LIVE_LIVE", false, true, art(S::kSegmentRight, Icon::kVideoCamera, "Live camera", true)},
      {"BTN_LIVE_VIDEORECORD", false, true, art(S::kWide, Icon::kRecord, "Record video", false, true)},
      {"BTN_LIVE_SNAPSHOT", false, true, art(S::kWide, Icon::kSnapshot, "Snapshot")},
      {"BTN_LIVE_VIDEOFORMAT", false, true, art(S::kWide, Icon::kResize, "Video format")},
      {"BTN_LIVE_VIDEOSOURCE", false, true, art(S::kWide, Icon::kSliders, "Video source")},
      {"BTN_LIVE_STOPRECORD", false, true, art(S::kWide, Icon::kStopRecord, "Stop recording", false, true)},
      {"BTN_LIVE_PREVIEW", false, true, art(S::kWide, Icon::kEye, "Preview on / off")},
      {"BTN_LIVE_SETTING", false, true, art(S::kWide, Icon::kGear, "Settings")},
  };
  return sections;
}

// Each call builds a new list, so a caller may keep or change its copy. The order of the rows is
// also the order in which CheckSkin reports bad values.
QList<ProfileKey> ProfileKeys() {
  // Syntax belongs to the pair of section and key, not to the key's name alone: Location is a
  // rectangle in DIRECTORYTREE but a point in WORKAREA and in the buttons. A key that is missing
  // here is reported as unknown when a skin uses it, so optional ones such as TitleUrl need a row
  // too.
  QList<ProfileKey> keys = {
      {"PROGRAM", "Title", Syntax::kText, true},
      {"DSC_VIEW", "Background", Syntax::kBitmap, true},
      {"DSC_VIEW", "Mask", Syntax::kBitmap, true},
      {"LIVE_VIEW", "Background", Syntax::kBitmap, true},
      {"LIVE_VIEW", "CameraRect", Syntax::kRect, true},
      {"LIVE_VIEW", "Mask", Syntax::kBitmap, true},
      {"DSC_STATUS", "STATUS1", Syntax::kText, true},
      {"DIRECTORYTREE", "Location", Syntax::kRect, true},
      {"DIRECTORYTREE", "BackColor", Syntax::kColor, true},
      {"WORKAREA", "Location", Syntax::kPoint, true},
      {"WORKAREA", "Rows", Syntax::kInt, true},
      {"WORKAREA", "Columns", Syntax::kInt, true},
      {"WORKAREA", "LabelColor", Syntax::kColor, true},
      {"WORKAREA", "Thumbnail", Syntax::kRect, true},
      {"WORKAREA", "Label", Syntax::kRect, true},
      {"WORKAREA", "BackColor", Syntax::kColor, true},
      {"WND_SLD_VIEWER", "WindowRect", Syntax::kRect, true},
      {"SPLASH", "Background", Syntax::kBitmap, true},
      {"SPLASH", "CopyRight", Syntax::kText, true},
      {"SPLASH", "CopyRightXY", Syntax::kPoint, true},
      {"SPLASH", "LinkUrl", Syntax::kText, true},
      {"SPLASH", "TitleUrl", Syntax::kText, false},
      {"SPLASH", "Brand", Syntax::kText, true},
      {"SPLASH", "Brand Align", Syntax::kText, true},
      {"ProgressDialog", "Animate", Syntax::kClip, true},
      {"CAPTURE_DEVICE", "Video", Syntax::kText, true},
      {"CAPTURE_DEVICE", "Audio", Syntax::kText, false},
  };
  // These rows add to the WORKAREA section begun above. A section's rows need not stand together,
  // since CheckSections merges them by name.
  for (const char* key : {"FrameNormal", "FrameSelect", "WaveThumb", "FoldThumb", "MP3Thumb", "UnknownThumb", "OverBmp",
                          "OverJpg", "OverAvi", "OverWav", "OverAsf", "OverMP3"})
    keys.append({"WORKAREA", key, Syntax::kBitmap, true});
  // Both status texts take the same keys, so a key added in this loop applies to both. Only
  // DefaultText may be left empty.
  for (const char* section : {"TEXT_DSC_STATUS", "TEXT_LIVE_STATUS"}) {
    keys.append({section, "LabelRect", Syntax::kRect, true});
    keys.append({section, "FontName", Syntax::kText, true});
    keys.append({section, "FontSize", Syntax::kInt, true});
    keys.append({section, "FontColor", Syntax::kColor, true});
    keys.append({section, "BackColor", Syntax::kColor, true});
    keys.append({section, "DefaultText", Syntax::kText, false});
  }
  // VID and PID are plain text to the check: they must not be empty, but their form is not tested.
  for (const char* section : {"WIN98", "WINME", "WINNT"}) {
    keys.append({section, "VID", Syntax::kText, true});
    keys.append({section, "PID", Syntax::kText, true});
  }
  // Each button gets eleven rows here and eleven more from captionKeys below, 22 in all.
  for (const ButtonSection& b : ButtonSections()) {
    const QString s = QString::fromLatin1(b.section);
    keys.append({s, "Location", Syntax::kPoint, true});
    keys.append({s, "Normal", Syntax::kBitmap, true});
    // Only a round shape must have a mask. For other shapes the key may be left out, but a mask
    // that is given must still load and match the size of Normal.
    keys.append({s, "Mask", Syntax::kBitmap, IsRound(b.art.shape)});
    keys.append({s, "Hovered", Syntax::kBitmap, true});
    keys.append({s, "Pushed", Syntax::kBitmap, true});
    keys.append({s, "Disabled", Syntax::kBitmap, true});
    keys.append({s, "EnterSound", Syntax::kSound, true});
    keys.append({s, "ClickSound", Syntax::kSound, true});
    keys.append({s, "ToolTip", Syntax::kText, true});
    // Both flags are required, so a skin has to write out a 0 as well; an empty value is reported
    // as missing.
    keys.append({s, "InitVisible", Syntax::kFlag, true});
    keys.append({s, "InitDisable", Syntax::kFlag, true});
  }
  // Captions drawn by the program over caption-less bitmaps, in the language in use.
  auto captionKeys = [&](const QString& s, bool required) {
    // `required` governs the seven keys from Caption to CaptionColor. The colours for the other
    // looks and the shift when pushed are optional even where a caption is required.
    keys.append({s, "Caption", Syntax::kText, required});
    keys.append({s, "CaptionRect", Syntax::kRect, required});
    keys.append({s, "CaptionFont", Syntax::kText, required});
    keys.append({s, "CaptionSize", Syntax::kInt, required});
    keys.append({s, "CaptionWeight", Syntax::kInt, required});
    keys.append({s, "CaptionAlign", Syntax::kText, required});
    keys.append({s, "CaptionColor", Syntax::kColor, required});
    keys.append({s, "CaptionHoverColor", Syntax::kColor, false});
    keys.append({s, "CaptionPushedColor", Syntax::kColor, false});
    keys.append({s, "CaptionDisabledColor", Syntax::kColor, false});
    keys.append({s, "CaptionPushShift", Syntax::kPoint, false});
  };
  // Both views must have a caption, whatever their buttons carry.
  captionKeys(QStringLiteral("DSC_VIEW"), true);
  captionKeys(QStringLiteral("LIVE_VIEW"), true);
  // A button needs the caption keys only if its art has a caption: BTN_DSC_MAIL with "Mail" must
  // give the seven, BTN_SLD_PLAY may omit them all. The rows are added in either case, so a skin
  // that gives BTN_SLD_PLAY a caption has its values checked and its keys are not called unknown.
  for (const ButtonSection& b : ButtonSections()) captionKeys(QString::fromLatin1(b.section), !b.art.caption.isEmpty());
  return keys;
}

}  // namespace tarsel::skingen
