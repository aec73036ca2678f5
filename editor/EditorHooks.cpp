#include "editor/EditorHooks.h"

#include "editor/EditorUnit.h"

void TEditorForm::PitchChanged(XParamSlider*) {}
void TEditorForm::FixedFreqChanged(XParamSlider*) {}
void TEditorForm::OscRangeChanged(XParamButton*) {}
void TEditorForm::OscCenterChanged(XParamSlider*) {}
void TEditorForm::PitchExpChanged(XParamButton*) {}
void TEditorForm::FMInputChanged(XParamCombo*) {}
void TEditorForm::FilterTypeChanged(XParamCombo*) {}
void TEditorForm::FilterRangeChanged(XParamButton*) {}
void TEditorForm::FilterTrackChanged(XParamSlider*) {}
void TEditorForm::LfoRateChanged(XParamSlider*) {}
void TEditorForm::LfoClockedChanged(XParamButton*) {}
void TEditorForm::LfoShapeChanged(XParamCombo*) {}
void TEditorForm::QuantizeLoaded(XParamSlider*) {}
void TEditorForm::QuantizeChanged(XParamSlider*) {}
void TEditorForm::SampleLoopChanged(XParamButton*) {}
void TEditorForm::EnvTimeChanged(XParamSlider*) {}
void TEditorForm::EnvStepLoaded(XParamCombo*) {}
void TEditorForm::EnvStepChanged(XParamCombo*) {}
void TEditorForm::EnvCurveChanged(XParamCombo*) {}
void TEditorForm::SourceLoaded(XParamCombo*) {}
void TEditorForm::SourceChanged(XParamCombo*) {}
void TEditorForm::AmpSourceChanged(XParamCombo*) {}
void TEditorForm::DestChanged(XParamCombo*) {}
void TEditorForm::MidiDestChanged(XParamCombo*) {}
void TEditorForm::PlayNoteChanged(XParamSlider*) {}
void TEditorForm::ChannelLoaded(XParamCombo*) {}
void TEditorForm::ChannelChanged(XParamCombo*) {}
void TEditorForm::PolyphonyLoaded(XParamSlider*) {}
void TEditorForm::PolyphonyChanged(XParamSlider*) {}
void TEditorForm::OversampleChanged(XParamButton*) {}
void TEditorForm::UpsampleChanged(XParamButton*) {}
void TEditorForm::SampleFilterChanged(XParamCombo*) {}
void TEditorForm::DelayChanged(XParamSlider*) {}
void TEditorForm::DelayClockedChanged(XParamButton*) {}
void TEditorForm::SerialLoaded(XParamButton*) {}
void TEditorForm::SerialChanged(XParamButton*) {}
void TEditorForm::DelaySectionClick(TComponent*) {}
