// The part: MIDI dispatch, voice choice, the mono stack, the Declicker rule,
// controllers, sustain and hostile byte streams.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/MultiUnit.h"
#include "tests/engine/PartRig.h"

namespace {

// All bits set: the value the tests write into per-lane flags such as EnvDeclick and EnvRetrigger,
// and the LegatoMask a mono legato must show.
constexpr uint32_t On = 0xFFFFFFFF;

// Voices 0 to LastVoice; a part with no voices gives an empty list.
std::vector<int32_t> Notes(const PartRig& rig) {
  std::vector<int32_t> notes;
  for (int i = 0; i <= rig.patch->LastVoice; ++i) notes.push_back(rig.Voice(i)->Note);
  return notes;
}

TEST(Part, StartsWithDefaultsAndNoVoices) {
  // With zero voices LastVoice is -1, and the note-on below does not advance NoteCounter.
  PartRig rig(0);
  EXPECT_EQ(rig.patch->LastVoice, -1);
  EXPECT_EQ(rig.patch->Memory, &rig.memory);
  EXPECT_EQ(rig.patch->Work, rig.work);
  EXPECT_EQ(rig.patch->DelayLineLength, DelayLineFrames);
  ASSERT_NE(rig.patch->Delay, nullptr);
  for (void* line : rig.patch->DelayLines.v) EXPECT_NE(line, nullptr);
  EXPECT_EQ(rig.multi->NoteCounter, 0);
  EXPECT_EQ(rig.multi->Channel, 0);
  rig.Midi(0x90, 60, 100);  // no voices: ignored
  EXPECT_EQ(rig.multi->NoteCounter, 0);
}

TEST(Part, SeventeenthNoteTakesTheOldestVoice) {
  // The default rig has 16 voices; the n-th note gets age n - 1, so voice i plays note 40 + i at
  // age i.
  PartRig rig;
  for (int n = 0; n < 16; ++n) rig.Midi(0x90, static_cast<uint8_t>(40 + n), 100);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(rig.Voice(i)->Note, 40 + i);
    EXPECT_EQ(rig.Voice(i)->Age, i);
    EXPECT_LT(VoiceState(*rig.Voice(i)), VoiceReleased);
  }
  rig.Midi(0x90, 70, 100);
  // The 17th note steals voice 0, the oldest, and takes age 16; the 18th takes voice 1 and
  // NoteCounter reaches 18.
  EXPECT_EQ(rig.Voice(0)->Note, 70);
  EXPECT_EQ(rig.Voice(0)->Age, 16);
  rig.Midi(0x90, 71, 100);
  EXPECT_EQ(rig.Voice(1)->Note, 71);
  EXPECT_EQ(rig.multi->NoteCounter, 18);
}

TEST(Part, SoundingNoteRetriggersItsOwnVoice) {
  PartRig rig;
  for (int n = 0; n < 16; ++n) rig.Midi(0x90, static_cast<uint8_t>(40 + n), 100);
  // Note 45 is already on voice 5, so it retriggers there with the new velocity and age 16 instead
  // of stealing.
  rig.Midi(0x90, 45, 90);
  EXPECT_EQ(rig.Voice(5)->Velocity, 90);
  EXPECT_EQ(rig.Voice(5)->Age, 16);
  EXPECT_EQ(rig.Voice(0)->Note, 40);  // the oldest is left alone
}

TEST(Part, ReleasedVoicesGoOldestFirstBeforeSoundingOnes) {
  PartRig rig;
  for (int n = 0; n < 16; ++n) rig.Midi(0x90, static_cast<uint8_t>(40 + n), 100);
  // A note-on with velocity 0 releases like a note-off; released voices are taken oldest first,
  // voice 7 (age 7) before voice 10, and only then the oldest sounding voice, 0.
  rig.Midi(0x80, 50, 0);  // voice 10 (age 10)
  rig.Midi(0x90, 47, 0);  // velocity 0: voice 7 (age 7)
  EXPECT_EQ(VoiceState(*rig.Voice(10)), VoiceReleased);
  EXPECT_EQ(VoiceState(*rig.Voice(7)), VoiceReleased);
  rig.Midi(0x90, 80, 100);
  EXPECT_EQ(rig.Voice(7)->Note, 80);
  rig.Midi(0x90, 81, 100);
  EXPECT_EQ(rig.Voice(10)->Note, 81);
  rig.Midi(0x90, 82, 100);
  EXPECT_EQ(rig.Voice(0)->Note, 82);
}

TEST(Part, FirstIdleVoiceInIndexOrder) {
  PartRig rig;
  rig.Midi(0x90, 60, 100);
  rig.Midi(0x90, 62, 100);
  // With voice 1 still sounding, the next notes take voice 0 and then voice 2, the lowest idle
  // indices.
  InitVoice(rig.patch, rig.Voice(0));  // voice 0 idle again
  rig.Midi(0x90, 64, 100);
  EXPECT_EQ(Notes(rig)[0], 64);
  rig.Midi(0x90, 65, 100);
  EXPECT_EQ(Notes(rig)[2], 65);
}

// The Declicker rule for the three states a chosen voice can be in: restart
// (VoiceNoteOn starts the envelopes from 0) or continue (VoiceLegato keeps
// the reached level where EnvDeclick is set).
struct DeclickerCase {
  // The Declicker value and, for each of the three states, whether a note-on restarts the
  // envelope.
  uint32_t declicker;
  bool restartIdle, restartSounding, restartReleased;
};

TEST(Part, DeclickerRule) {
  // 0 always restarts, 1 only from idle, 2 from idle or released, 3 from idle or sounding, and 4
  // or more never, even from idle.
  const DeclickerCase cases[] = {
      {0, true, true, true},  {1, true, false, false},  {2, true, false, true},
      {3, true, true, false}, {4, false, false, false}, {99, false, false, false},
  };
  for (const DeclickerCase& c : cases) {
    // State 0 is idle, 1 sounding note 60, and 2 note 60 released; a fresh one-voice rig is built
    // each time.
    for (int state = 0; state < 3; ++state) {
      PartRig rig(1);
      rig.patch->Declicker = c.declicker;
      for (auto& lane : rig.patch->EnvDeclick.v) lane = On;
      PXPatchWork v = rig.Voice(0);
      if (state >= 1) rig.Midi(0x90, 60, 100);
      if (state == 2) rig.Midi(0x80, 60, 0);
      const int32_t before = VoiceState(*v);
      // After note 64 the envelope reads 0 on a restart and keeps 0.7 on a continue; either way
      // the voice plays 64 in state 0.
      v->EnvOut[0] = 0.7f;  // the level the voice has reached
      rig.Midi(0x90, 64, 100);
      const bool expected = state == 0 ? c.restartIdle : state == 1 ? c.restartSounding : c.restartReleased;
      EXPECT_EQ(v->EnvOut[0] == 0.0f, expected) << "Declicker " << c.declicker << " state " << before;
      EXPECT_EQ(v->Note, 64);
      EXPECT_EQ(VoiceState(*v), 0);
    }
  }
}

TEST(Part, MonoStackReturnsToTheHeldNote) {
  PartRig rig(1);
  PXPatchWork v = rig.Voice(0);
  // On a one-voice part the first note leaves the stack empty; the second pushes 60 and its
  // velocity and sets every legato lane.
  rig.Midi(0x90, 60, 100);
  EXPECT_EQ(v->StackNote, EmptyStackNote);
  EXPECT_EQ(v->LegatoMask, 0u);
  rig.Midi(0x90, 67, 90);
  EXPECT_EQ(v->Note, 67);
  EXPECT_EQ(v->StackNote, 60);
  EXPECT_EQ(v->StackVelocity, 100);
  EXPECT_EQ(v->LegatoMask, On);
  // Releasing the top key returns to the held note at its own velocity, empties the stack and
  // keeps the voice sounding.
  rig.Midi(0x80, 67, 0);
  EXPECT_EQ(v->Note, 60);
  EXPECT_EQ(v->Velocity, 100);
  EXPECT_EQ(v->StackNote, EmptyStackNote);
  EXPECT_LT(VoiceState(*v), VoiceReleased);
  rig.Midi(0x80, 60, 0);
  EXPECT_EQ(VoiceState(*v), VoiceReleased);
}

TEST(Part, MonoStackDropsAReleasedHeldNote) {
  PartRig rig(1);
  PXPatchWork v = rig.Voice(0);
  rig.patch->Declicker = 4;  // the stacked note comes back through VoiceLegato
  rig.Midi(0x90, 60, 100);
  rig.Midi(0x90, 67, 100);
  // Releasing the stacked key puts the sounding note 67 in the stack, so releasing 67 afterwards
  // ends the voice and empties the stack.
  rig.Midi(0x80, 60, 0);  // the stacked key goes up
  EXPECT_EQ(v->Note, 67);
  EXPECT_EQ(v->StackNote, 67);
  EXPECT_LT(VoiceState(*v), VoiceReleased);
  rig.Midi(0x80, 67, 0);
  EXPECT_EQ(VoiceState(*v), VoiceReleased);
  EXPECT_EQ(v->StackNote, EmptyStackNote);
  // The same key again on the sounding voice clears the stack.
  rig.Midi(0x90, 50, 100);
  rig.Midi(0x90, 50, 100);
  EXPECT_EQ(v->StackNote, EmptyStackNote);
  EXPECT_EQ(v->LegatoMask, 0u);
}

TEST(Part, PolyVoicesKeepNoStack) {
  // Four voices: each note takes its own voice, and neither sets the stack or the legato mask.
  PartRig rig(4);
  rig.Midi(0x90, 60, 100);
  rig.Midi(0x90, 62, 100);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rig.Voice(i)->StackNote, EmptyStackNote);
    EXPECT_EQ(rig.Voice(i)->LegatoMask, 0u);
  }
}

TEST(Part, SustainHoldsUntilThePedalGoesUp) {
  PartRig rig;
  rig.Midi(0x90, 60, 100);
  rig.Midi(0x90, 64, 100);
  // Controller 64 at 127 sets Sustain; a note-off then only marks the voice SustainHeld, and pedal
  // up releases it but not voice 1, whose key is still down.
  rig.Midi(0xB0, 64, 127);
  EXPECT_EQ(rig.patch->Sustain, 1);
  rig.Midi(0x80, 60, 50);
  EXPECT_LT(VoiceState(*rig.Voice(0)), VoiceReleased);
  EXPECT_NE(rig.Voice(0)->SustainHeld, 0);
  rig.Midi(0xB0, 64, 0);
  EXPECT_EQ(rig.patch->Sustain, 0);
  EXPECT_EQ(VoiceState(*rig.Voice(0)), VoiceReleased);
  EXPECT_EQ(rig.Voice(0)->SustainHeld, 0);
  EXPECT_LT(VoiceState(*rig.Voice(1)), VoiceReleased);  // still keyed
}

TEST(Part, AllNotesOffReleasesSoundingAndHeldVoicesAndLiftsThePedal) {
  // Controllers 120 and 123 behave alike here: the sounding and the pedal-held voices are
  // released, the pedal lifts, and unused voice 2 stays idle.
  for (uint8_t controller : {uint8_t{120}, uint8_t{123}}) {
    PartRig rig;
    rig.Midi(0x90, 60, 100);
    rig.Midi(0xB0, 64, 127);
    rig.Midi(0x90, 62, 100);
    rig.Midi(0x80, 62, 0);  // held by the pedal
    rig.Midi(0xB0, controller, 0);
    EXPECT_EQ(rig.patch->Sustain, 0);
    EXPECT_EQ(VoiceState(*rig.Voice(0)), VoiceReleased) << int(controller);
    EXPECT_EQ(VoiceState(*rig.Voice(1)), VoiceReleased);
    EXPECT_EQ(VoiceState(*rig.Voice(2)), VoiceIdle);
  }
  PartRig rig;
  rig.multi->Channel = 5;
  rig.Midi(0x95, 60, 100);
  // AllNotesOff called directly, on a part set to channel 5, releases as well.
  rig.multi->AllNotesOff();
  EXPECT_EQ(VoiceState(*rig.Voice(0)), VoiceReleased);
}

TEST(Part, OtherChannelsAndSystemMessages) {
  PartRig rig;
  rig.multi->Channel = 3;
  // A part on channel 3 ignores notes and controllers on channels 0 and 2, so CC 7 stays at 1.0.
  rig.Midi(0x90, 60, 100);
  rig.Midi(0x92, 60, 100);
  rig.Midi(0xB0, 7, 0);
  EXPECT_EQ(VoiceState(*rig.Voice(0)), VoiceIdle);
  EXPECT_EQ(rig.patch->CtrlValue[7], 1.0f);
  rig.Midi(0x93, 60, 100);
  EXPECT_EQ(rig.Voice(0)->Note, 60);
  EXPECT_LT(VoiceState(*rig.Voice(0)), VoiceReleased);
}

// A part whose handler 15 counts what reaches it.
class CountingPart : public XMulti {
 public:
  using XMulti::XMulti;
  // Installed below as the handler at index 15 through a member-pointer cast.
  void Count(PMidiData) { ++Calls; }
  int Calls = 0;
};

TEST(Part, SystemMessagesAboveF0ReachHandler15) {
  PartRig rig(1);
  // Built on the rig's memory with no second argument; AddVoices gives it one voice before
  // messages arrive.
  CountingPart part(rig.memory, nullptr);
  part.AddVoices(1);
  part.MidiProcs[15] = static_cast<TMidiProc>(&CountingPart::Count);
  for (uint8_t status : {uint8_t{0xF8}, uint8_t{0xFE}, uint8_t{0xF0}, uint8_t{0xF1}}) {
    const uint8_t bytes[3] = {status, 0xFF, 0xFF};
    part.ProcessMidi(bytes);
  }
  // Three of the four system statuses reach handler 15.
  EXPECT_EQ(part.Calls, 3);
}

TEST(Part, ControllersPitchBendAndPressureAreScaled) {
  PartRig rig;
  // Controller values are v / 127, so 64 gives 0.504; pan (CC 10) is v / 64 - 1, so 0 gives -1 and
  // 127 gives 0.984.
  rig.Midi(0xB0, 7, 64);
  EXPECT_FLOAT_EQ(rig.patch->CtrlValue[7], 64.0f / 127.0f);
  rig.Midi(0xB0, 10, 0);  // pan: -1 .. 1
  EXPECT_FLOAT_EQ(rig.patch->CtrlValue[10], -1.0f);
  rig.Midi(0xB0, 10, 127);
  EXPECT_FLOAT_EQ(rig.patch->CtrlValue[10], 127.0f / 64.0f - 1.0f);
  rig.patch->CtrlMax[20] = 0.5f;
  // CtrlMax caps the scaled value: 127 on CC 20 gives 0.5.
  rig.Midi(0xB0, 20, 127);
  EXPECT_EQ(rig.patch->CtrlValue[20], 0.5f);
  // Pitch bend joins the two data bytes: 0x40 << 7 = 8192 is centre, 0; 0 gives -1; it is stored
  // at index 128 and channel pressure at 129.
  rig.Midi(0xE0, 0x00, 0x40);  // 8192: centre
  EXPECT_EQ(rig.patch->CtrlValue[128], 0.0f);
  rig.Midi(0xE0, 0x00, 0x00);
  EXPECT_EQ(rig.patch->CtrlValue[128], -1.0f);
  rig.Midi(0xD0, 127);
  EXPECT_EQ(rig.patch->CtrlValue[129], 1.0f);
}

TEST(Part, DataBytesOf80OrMoreDropTheMessage) {
  PartRig rig;
  // Each message has a data byte of 0x80 or more in a byte it reads, so none changes a note,
  // controller, bend or pressure.
  const uint8_t dropped[][3] = {{0x90, 0x85, 0x40}, {0x90, 0x40, 0x80}, {0xB0, 0x07, 0x90},
                                {0xB0, 0xC0, 0x10}, {0xE0, 0x80, 0x00}, {0xD0, 0xFF, 0x00}};
  for (const auto& message : dropped) rig.multi->ProcessMidi(message);
  EXPECT_EQ(rig.multi->NoteCounter, 0);
  EXPECT_EQ(rig.patch->CtrlValue[7], 1.0f);
  EXPECT_EQ(rig.patch->CtrlValue[128], 0.0f);
  EXPECT_EQ(rig.patch->CtrlValue[129], 0.0f);
  // Program change and pressure carry one data byte; the next is not read.
  rig.Midi(0xD0, 0x40, 0xFF);
  EXPECT_FLOAT_EQ(rig.patch->CtrlValue[129], 64.0f / 127.0f);
}

TEST(Part, PlayNote) {
  PartRig rig;
  rig.patch->Sustain = 1;
  // A PlayNote of -1 lifts the sustain and plays nothing; 200 is outside 0 to 127 and plays
  // nothing.
  rig.multi->PlayNote();  // PlayNote -1
  EXPECT_EQ(rig.patch->Sustain, 0);
  EXPECT_EQ(rig.multi->NoteCounter, 0);
  rig.patch->PlayNote = 200;  // not a note
  rig.multi->PlayNote();
  EXPECT_EQ(rig.multi->NoteCounter, 0);
  rig.patch->PlayNote = 60;
  // The note still plays on channel 9, at velocity 127.
  rig.multi->Channel = 9;
  rig.multi->PlayNote();
  EXPECT_EQ(rig.Voice(0)->Note, 60);
  EXPECT_EQ(rig.Voice(0)->Velocity, 127);
  EXPECT_LT(VoiceState(*rig.Voice(0)), VoiceReleased);
}

TEST(Part, ResetVoicesMakesEveryVoiceIdle) {
  PartRig rig;
  for (int n = 0; n < 5; ++n) rig.Midi(0x90, static_cast<uint8_t>(60 + n), 100);
  // ResetVoices also clears the patch's DC state, besides making every voice idle with note and
  // age 0.
  rig.patch->DCState[2] = 0.5f;
  rig.multi->ResetVoices();
  EXPECT_EQ(rig.patch->DCState[2], 0.0f);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(VoiceState(*rig.Voice(i)), VoiceIdle);
    EXPECT_EQ(rig.Voice(i)->Note, 0);
    EXPECT_EQ(rig.Voice(i)->Age, 0);
  }
}

// Random bytes, cut into messages and interleaved with voice and control
// ticks, on mono and poly parts with every Declicker value: nothing leaves
// its range.
TEST(Part, RandomByteStreamsKeepEveryValueInRange) {
  // Fixed seed, so every run sends the same stream to 1, 3 and 16 voices with each Declicker value
  // 0 to 4.
  std::mt19937 random(12345);
  for (int32_t voices : {1, 3, 16}) {
    for (uint32_t declicker = 0; declicker <= 4; ++declicker) {
      PartRig rig(voices);
      rig.patch->Declicker = declicker;
      rig.patch->ModSource[0] = -1 - static_cast<int32_t>(random() % 130);
      rig.patch->ModDest[0] = 1 + static_cast<int32_t>(random() % 80);
      rig.patch->MidiModSource[4] = -2;
      rig.patch->MidiModDest[4] = 79;
      rig.patch->MidiModAmount[4] = 1.0f;
      rig.patch->EnvRetrigger[1] = On;
      // Very short times on envelope 4 make envelopes pass through their segments within a few
      // ticks; Derive recomputes the derived values after these edits.
      for (auto& lane : rig.patch->EnvTime[4].v) lane = 0.002f;
      rig.Derive();
      rig.multi->Channel = static_cast<uint8_t>(random() % 16);
      for (int n = 0; n < 20000; ++n) {
        uint8_t bytes[3];
        for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
        // Mostly channel messages on the part's channel with data bytes.
        if (random() % 4 != 0) bytes[0] = static_cast<uint8_t>(0x80 | (random() % 7) << 4 | rig.multi->Channel);
        // One data byte in eight keeps its top bit, so the drop rule is exercised too.
        if (random() % 8 != 0) bytes[1] &= 0x7F;
        if (random() % 8 != 0) bytes[2] &= 0x7F;
        rig.multi->ProcessMidi(bytes);
        // After each message every voice that is not idle gets one voice tick and one MIDI
        // modulation tick.
        for (int i = 0; i <= rig.patch->LastVoice; ++i) {
          PXPatchWork v = rig.Voice(i);
          if (VoiceState(*v) >= VoiceIdle) continue;
          PartRig::Tick(v);
          MidiModMatrixTick(v);
        }
      }
      for (int i = 0; i <= rig.patch->LastVoice; ++i) {
        const XPatchWork& v = *rig.Voice(i);
        for (int l = 0; l < 4; ++l) {
          ASSERT_GE(v.EnvSegment[l], 0);
          ASSERT_LE(v.EnvSegment[l], VoiceIdle);
          // Segments stay between 0 and VoiceIdle and on multiples of 16.
          ASSERT_EQ(v.EnvSegment[l] % 16, 0);
        }
        ASSERT_GE(v.Note, 0);
        ASSERT_LT(v.Note, 128);
        ASSERT_TRUE(v.StackNote == EmptyStackNote || (v.StackNote >= 0 && v.StackNote < 128));
      }
      for (int c = 0; c < PatchCtrlCount; ++c) {
        // Every controller value ends within its own CtrlMin to CtrlMax.
        ASSERT_GE(rig.patch->CtrlValue[c], rig.patch->CtrlMin[c]);
        ASSERT_LE(rig.patch->CtrlValue[c], rig.patch->CtrlMax[c]);
      }
    }
  }
}

}  // namespace
