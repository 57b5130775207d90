#include <gst/gst.h>

#include <tuple>
#include <vector>

#include "platform/gst/gst_ptr.h"
#include "capture/tests/engine_fixture.h"

namespace tarsel::test {
namespace {

QString Address(const void* p) { return QString::asprintf("%p", p); }

int CountOf(const QStringList& alive, const QString& what) {
  int n = 0;
  for (const QString& line : alive) n += line == what;
  return n;
}

// The engine tests' leak check, checked itself: a message and an element made after Start() and
// still held are reported under their own type and address; what was made and released in between
// is not, and once the held ones are released nothing is. Wrong checkers this catches: one that
// sees GObjects only (the message goes unreported), one that lists everything made since Start (the
// released message shows), one that names an address by the wrong one of the objects that used it.
TEST(GstLeakCheck, ReportsWhatIsStillHeld) {
  ASSERT_TRUE(GstLeakCheck::Start()) << "the leaks tracer is not active";
  {
    GstMessagePtr released(gst_message_new_eos(nullptr));
  }
  GstMessagePtr message(gst_message_new_application(nullptr, gst_structure_new_empty("tarsel-kept")));
  GstRef<GstElement> element = GstRef<GstElement>::Sink(gst_element_factory_make("fakesink", "kept"));
  ASSERT_TRUE(element);
  const QStringList alive = GstLeakCheck::Alive(0);
  EXPECT_EQ(CountOf(alive, QStringLiteral("GstMessage@") + Address(message.get())), 1) << alive.join(' ').toStdString();
  EXPECT_EQ(CountOf(alive, QStringLiteral("GstFakeSink@") + Address(element.get())), 1) << alive.join(' ').toStdString();
  int messages = 0;
  for (const QString& line : alive) messages += line.startsWith(QLatin1String("GstMessage@"));
  EXPECT_EQ(messages, 1) << alive.join(' ').toStdString();

  ASSERT_TRUE(GstLeakCheck::Start());
  {
    GstMessagePtr drop(std::move(message));
  }
  element.reset();
  const QStringList after = GstLeakCheck::Alive(0);
  EXPECT_TRUE(after.isEmpty()) << after.join(' ').toStdString();
}

// A checkpoint as the leaks tracer gives it: the lists of objects made and gone, each entry with its
// type and address.
using Entries = std::vector<std::pair<const char*, const char*>>;  // type, address
GstStructurePtr Checkpoint(const Entries& made, const Entries& gone) {
  GstStructure* checkpoint = gst_structure_new_empty("activity-checkpoint");
  for (const auto& [field, entries, name] :
       {std::tuple{"objects-created-list", &made, "objects-created"}, std::tuple{"objects-removed-list", &gone, "objects-removed"}}) {
    GValue list = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_LIST);
    for (const auto& [type, address] : *entries) {
      GValue entry = G_VALUE_INIT;
      g_value_init(&entry, GST_TYPE_STRUCTURE);
      g_value_take_boxed(&entry, gst_structure_new(name, "type-name", G_TYPE_STRING, type, "address", G_TYPE_STRING,
                                                   address, nullptr));
      gst_value_list_append_and_take_value(&list, &entry);
    }
    gst_structure_take_value(checkpoint, field, &list);
  }
  return GstStructurePtr(checkpoint);
}

struct CheckpointCase {
  const char* name;
  Entries made, gone;
  QStringList alive;
};

// Reading a checkpoint. Wrong readers this catches: counting per address and naming it by one of
// its makings ("task pool where a message was" reports a message; "held in the place of a gone
// object" reports nothing), counting per type alone ("a held message, an older one gone elsewhere"
// cancels out), or not leaving out what GStreamer keeps for the process.
TEST(GstLeakCheck, ReadsACheckpointPerAddressAndType) {
  ASSERT_TRUE(EnsureGStreamer());
  const CheckpointCase cases[] = {
      {"task pool where a message was", {{"GstTaskPool", "0x10"}, {"GstMessage", "0x10"}}, {{"GstMessage", "0x10"}}, {}},
      {"came and went", {{"GstBuffer", "0x20"}}, {{"GstBuffer", "0x20"}}, {}},
      {"still held", {{"GstMessage", "0x30"}}, {}, {"GstMessage@0x30"}},
      {"held in the place of a gone object", {{"GstCaps", "0x40"}}, {{"GstEvent", "0x40"}}, {"GstCaps@0x40"}},
      {"an older object gone", {}, {{"GstPad", "0x50"}}, {}},
      {"one address three times, the last held",
       {{"GstMessage", "0x60"}, {"GstPad", "0x60"}, {"GstEvent", "0x60"}},
       {{"GstEvent", "0x60"}, {"GstMessage", "0x60"}},
       {"GstPad@0x60"}},
      {"the system clock", {{"GstSystemClock", "0x70"}}, {}, {}},
      {"a held message, an older one gone elsewhere", {{"GstMessage", "0x80"}}, {{"GstMessage", "0x90"}},
       {"GstMessage@0x80"}},
  };
  for (const CheckpointCase& c : cases) {
    const GstStructurePtr checkpoint = Checkpoint(c.made, c.gone);
    EXPECT_EQ(GstLeakCheck::AliveInCheckpoint(checkpoint.get()), c.alive) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::test
