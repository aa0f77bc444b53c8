// The loss-function base: types and keys, the names of chained stages'
// fields, the state machine as the stage drives it, copies, the stream
// forms and their checks, and the output pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qelax_loss_testkit.h"
#include "qelax_scan_testkit.h"
#include "qelax_streamtest.h"

namespace {

// Follows the behaviour shared by the losses, with the squared loss as the usual example, on
// chains where each stage builds on the outputs of the one before. A loss moves from set-up
// outputs through the residual pass, bound models, line search and settled steps to current
// outputs and the output pass, and the tests check what each call does in and out of that order.
// The probe type opens members for writing, so a test can plant values or break a loss. Stream
// tests write the stages of one process and read them into a second one, whose fields are matched
// by name.
typedef QELAXLossProbe<QELAXSimpleSquaredLoss> SquaredProbe;

// A null field becomes a readable text, so a failed comparison prints it and the test does not
// crash on it.
std::string nameOf(const QELAXField* field) {
  return field != nullptr ? std::string(field->getName().text.c_str()) : std::string("<null>");
}

// The names of a collection's output fields with their features.
std::vector<std::pair<std::string, int32_t>> entries(const QELAXModelOutputs& outputs) {
  std::vector<std::pair<std::string, int32_t>> out;
  // Result fields count from 1. Their order is kept, so comparing the list also checks the order
  // in which fields were added.
  for (int32_t i = 1; i <= outputs.getNumResultFields(); ++i) {
    out.emplace_back(nameOf(outputs.getResultField(i).getOutputField()),
                     outputs.getResultField(i).getFeature());
  }
  return out;
}

// The member keys a writer was given, in order.
std::vector<std::string> keysWritten(const QELAXRecordingWriter& writer) {
  std::vector<std::string> out;
  for (const std::string& item : writer.items) {
    // The writer's items carry a prefix for their kind, and K: marks a key. The list is flat: keys
    // of nested objects are kept along with those of the loss itself.
    if (item.compare(0, 2, "K:") != 0) continue;
    const std::string key = item.substr(2);
    // The closing marks of arrays and objects are written as keys too, but they name no member.
    if (key != "EndArray" && key != "EndObject") out.push_back(key);
  }
  return out;
}

class LossFunctionTest : public QELAXLossTest {};

// ---------------------------------------------------------------------------
// Types and keys
// ---------------------------------------------------------------------------

TEST_F(LossFunctionTest, TypeLevelsKeysAndRegistration) {
  // Levels and key codes both continue from the base class. The six keys of the loss-function base
  // take the codes after the last data-scan key, and the fifteen of the general loss come after
  // those, so a key added in the middle shifts the codes behind it.
  EXPECT_EQ(QELAXLossFunction::classLevel(), QELAXDataScan::classLevel() + 1);
  EXPECT_EQ(QELAXGeneralLoss::classLevel(), QELAXLossFunction::classLevel() + 1);
  const int32_t base = QELAXDataScan::mergeWithSerialNumberKey().code();
  const QELAXMemberKey* own[] = {&QELAXLossFunction::pseudoResidualsKey(),
                                 &QELAXLossFunction::inverseVarianceWeightsKey(),
                                 &QELAXLossFunction::ivResidualModelOutputsKey(),
                                 &QELAXLossFunction::currentUnnormalizedOutputsKey(),
                                 &QELAXLossFunction::ivStateKey(),
                                 &QELAXLossFunction::ivLineSearchTypeKey()};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(own[i]->code(), base + i + 1) << i;
  // The last key is compared by address: it must be the same key object, not just one with an
  // equal code.
  EXPECT_EQ(&QELAXLossFunction::lastMemberKey(), &QELAXLossFunction::ivLineSearchTypeKey());
  EXPECT_STREQ(QELAXLossFunction::pseudoResidualsKey().nameText(), "pseudoResiduals");
  EXPECT_EQ(QELAXGeneralLoss::ivTargetsKey().code(), base + 7);
  // 6 keys of the loss-function base and 15 of the general loss make this the 21st code after the
  // data scan.
  EXPECT_EQ(QELAXGeneralLoss::ivMultiAlphaStepSizeKey().code(), base + 6 + 15);
  EXPECT_EQ(&QELAXGeneralLoss::lastMemberKey(), &QELAXGeneralLoss::ivMultiAlphaStepSizeKey());

  for (int32_t level :
       {QELAXLogisticLoss::classLevel(), QELAXPoissonLoss::classLevel(),
        QELAXSimpleSquaredLoss::classLevel(), QELAXSupportVectorLoss::classLevel()}) {
    EXPECT_EQ(level, QELAXGeneralLoss::classLevel() + 1);
  }
  // Both bases are registered under their names but marked abstract; the four concrete losses
  // below can be created by name.
  for (const char* name : {"QELAXLossFunction", "QELAXGeneralLoss"}) {
    const QELAXTypeName* type = QELAXTypeName::find(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_TRUE(type->isAbstract()) << name;
  }
  for (const char* name : {"QELAXLogisticLoss", "QELAXPoissonLoss", "QELAXSimpleSquaredLoss",
                           "QELAXSupportVectorLoss"}) {
    SCOPED_TRACE(name);
    const QELAXTypeName* type = QELAXTypeName::find(name);
    ASSERT_NE(type, nullptr);
    QELAXObjPtr<QELAXObject> made;
    type->createObject(made, p->env);
    ASSERT_NE(made.get(), nullptr);
    EXPECT_TRUE(made->isKindOf(QELAXGeneralLoss::classTypeName()));
    EXPECT_TRUE(made->isKindOf(QELAXLossFunction::classTypeName()));
    EXPECT_TRUE(made->isKindOf(QELAXDataScan::classTypeName()));
    const QELAXGeneralLoss& loss = *static_cast<QELAXGeneralLoss*>(made.get());
    // A new loss starts in state 0 with type 0 and has neither a result nor update functions.
    EXPECT_EQ(loss.getState(), 0);
    EXPECT_EQ(loss.getLineSearchType(), 0);
    EXPECT_FALSE(loss.hasScanResult());
    EXPECT_EQ(loss.getRecordUpdateFunction(), nullptr);
    EXPECT_EQ(loss.getChannelUpdateFunction(), nullptr);
    // The step vector has no elements yet, and the step reads as 1, so an unsearched loss adds its
    // residual prediction in full.
    EXPECT_EQ(loss.getAlpha(1, 1), 1.0);
    // A new instance made through the base pointer must have the concrete type, not that of the
    // pointer.
    QELAXObjPtr<QELAXObject> other = made->newInstance(p->env);
    EXPECT_TRUE(other->typeName().sameType(*type));
    other.reset(p->env);
    made.reset(p->env);
  }
  // The base's update routines are never asked for.
  QELAXObjPtr<QELAXSimpleSquaredLoss> loss = qelaxLossTestNew<QELAXSimpleSquaredLoss>(p->env);
  // The class-qualified call goes past virtual dispatch to the base's own version. That version
  // must end the program, since each concrete loss is expected to bring its own routines.
  const std::string out =
      qelaxExpectFatal([&] { loss->QELAXLossFunction::getRecordUpdateFunction(); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos) << out;
  loss.reset(p->env);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

TEST_F(LossFunctionTest, ChainedStagesNumberTheirFieldsFromTheirStage) {
  // The suffix is the number of the stage: stage 1 names its residual Residual_y_1, stage 2
  // Residual_y_2. A residual model then puts its prefix and its own suffix around that name, which
  // gives Predicted_Residual_y_1_1.
  targets();
  QELAXLossStage& first = p->addFirstStage<QELAXSimpleSquaredLoss>();
  const QELAXLossFunction& l1 = *first.loss;
  EXPECT_EQ(l1.getFieldNameMap(), p->map.get());
  EXPECT_EQ(l1.getPseudoResiduals().getStartingSuffix(), 1);
  EXPECT_EQ(entries(l1.getPseudoResiduals()),
            (std::vector<std::pair<std::string, int32_t>>{{"Residual_y_1", 9}}));
  // The shared name map must lead to the very field object the loss holds, since later stages and
  // streams depend on that match.
  EXPECT_EQ(p->mapped("Residual_y_1"), QELAXLossFunction::outputField(l1.getPseudoResiduals(), 1));
  EXPECT_EQ(nameOf(first.general().getResiduals()[1]), "Residual_y_1");
  EXPECT_EQ(first.general().getTargets()[1], p->field("y"));
  // A first stage has nothing before it, so its list of previous predictions is empty and not
  // filled with nulls.
  EXPECT_EQ(first.general().getPreviousPredictedValues().getSize(), 0);
  // One empty collection per pseudo-residual for the residual models, which
  // name their fields after it.
  ASSERT_EQ(l1.getNumResidualModelOutputs(), 1);
  EXPECT_EQ(l1.getResidualModelOutputs(1).getStartingSuffix(), 1);
  EXPECT_EQ(l1.getResidualModelOutputs(1).getNumResultFields(), 0);
  // Binding fills the collection that was empty just above and connects the residual predictions
  // to the models' output fields.
  first.loss->bindResidualModels(first.models, p->env);
  EXPECT_EQ(entries(l1.getResidualModelOutputs(1)),
            (std::vector<std::pair<std::string, int32_t>>{{"Predicted_Residual_y_1_1", 1},
                                                          {"StdDev_Residual_y_1_1", 6}}));
  EXPECT_EQ(nameOf(first.general().getResidualPredictions()[1]), "Predicted_Residual_y_1_1");
  // The current output exists from this selection on. It has to be made before the next stage is
  // added, because that stage takes it as its previous prediction.
  first.loss->selectModel(1, first.models, p->env);
  EXPECT_EQ(entries(l1.getCurrentUnnormalizedOutputs()),
            (std::vector<std::pair<std::string, int32_t>>{{"UnnormalizedPredicted_y_1", 3}}));

  QELAXLossStage& second = p->addNextStage();
  const QELAXLossFunction& l2 = *second.loss;
  // The next stage gets a loss of the same type as the one before it, starting again from state 0.
  EXPECT_TRUE(l2.typeName().sameType(l1.typeName()));
  EXPECT_EQ(l2.getState(), 0);
  EXPECT_EQ(l2.getFieldNameMap(), p->map.get());
  EXPECT_EQ(entries(l2.getPseudoResiduals()),
            (std::vector<std::pair<std::string, int32_t>>{{"Residual_y_2", 9}}));
  EXPECT_EQ(second.general().getTargets()[1], p->field("y"));
  // The target stays y in each stage; what changes along the chain is the prediction that the
  // residual is measured from.
  EXPECT_EQ(nameOf(second.general().getPreviousPredictedValues()[1]), "UnnormalizedPredicted_y_1");
  ASSERT_EQ(l2.getNumResidualModelOutputs(), 1);
  EXPECT_EQ(l2.getResidualModelOutputs(1).getStartingSuffix(), 2);
  second.loss->selectModel(1, second.models, p->env);
  EXPECT_EQ(entries(l2.getCurrentUnnormalizedOutputs()),
            (std::vector<std::pair<std::string, int32_t>>{{"UnnormalizedPredicted_y_2", 3}}));
  QELAXLossStage& third = p->addNextStage();
  EXPECT_EQ(entries(third.loss->getPseudoResiduals()),
            (std::vector<std::pair<std::string, int32_t>>{{"Residual_y_3", 9}}));
  // The residual model of a stage trains on the stage's pseudo-residual.
  EXPECT_EQ(nameOf(third.model(1).getTargetField()), "Residual_y_3");

  // resetOutputs takes every name back and starts from state 0.
  second.loss->resetOutputs(5, p->env);
  EXPECT_EQ(p->mapped("Residual_y_2"), nullptr);
  EXPECT_EQ(p->mapped("UnnormalizedPredicted_y_2"), nullptr);
  EXPECT_EQ(l2.getPseudoResiduals().getNumResultFields(), 0);
  // The number passed in becomes the new starting suffix, 5 in place of 2.
  EXPECT_EQ(l2.getPseudoResiduals().getStartingSuffix(), 5);
  EXPECT_EQ(l2.getNumResidualModelOutputs(), 0);
  EXPECT_EQ(l2.getState(), 0);
}

// A stage makes one pseudo-residual for each current output of the stage before it. With a
// prediction and a standard deviation there, the residuals come in the same alternating order.
TEST_F(LossFunctionTest, StandardDeviationOutputsAndResidualsAlternate) {
  targets();
  QELAXLossStage& first = p->addFirstStage<SquaredProbe>();
  first.loss->selectModel(1, first.models, p->env);
  SquaredProbe& probe = static_cast<SquaredProbe&>(*first.loss);
  // The second output is added by hand to stage 1, as selecting the model made just the
  // prediction.
  probe.addCurrentOutput(p->field("y"), QELAXModelResultField::kUnnormalizedStdDev, p->env);
  EXPECT_EQ(entries(first.loss->getCurrentUnnormalizedOutputs()),
            (std::vector<std::pair<std::string, int32_t>>{{"UnnormalizedPredicted_y_1", 3},
                                                          {"UnnormalizedStdDev_y_1", 7}}));

  QELAXLossStage& second = p->addNextStage();
  EXPECT_EQ(entries(second.loss->getPseudoResiduals()),
            (std::vector<std::pair<std::string, int32_t>>{{"Residual_y_2", 9},
                                                          {"ResidualStdDev_y_2", 10}}));
  // The one column y counts as two targets here, one for each previous output, and the field lists
  // are indexed by that count.
  EXPECT_EQ(second.general().getNumTargets(), 2);
  EXPECT_EQ(nameOf(second.general().getPreviousPredictedValues()[2]), "UnnormalizedStdDev_y_1");
  EXPECT_EQ(nameOf(second.general().getResiduals()[2]), "ResidualStdDev_y_2");
  // Each pseudo-residual has its own residual model, so the stage now trains two.
  ASSERT_EQ(second.models.getSize(), 2);
  EXPECT_EQ(nameOf(second.model(2).getTargetField()), "ResidualStdDev_y_2");
  second.loss->selectModel(1, second.models, p->env);
  // Stage 2 creates the pair by itself, without the manual step used for stage 1, and so the
  // pattern carries on to stage 3.
  EXPECT_EQ(entries(second.loss->getCurrentUnnormalizedOutputs()),
            (std::vector<std::pair<std::string, int32_t>>{{"UnnormalizedPredicted_y_2", 3},
                                                          {"UnnormalizedStdDev_y_2", 7}}));
  QELAXLossStage& third = p->addNextStage();
  EXPECT_EQ(entries(third.loss->getPseudoResiduals()),
            (std::vector<std::pair<std::string, int32_t>>{{"Residual_y_3", 9},
                                                          {"ResidualStdDev_y_3", 10}}));
}

// ---------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------

TEST_F(LossFunctionTest, TheStageWalksTheStatesOfAFirstStage) {
  // The calls below run in the order the stage makes them, with repeats in between to show which
  // calls do nothing the second time and which do their work again.
  targets();
  QELAXLossStage& s = p->addFirstStage<SquaredProbe>();
  SquaredProbe& loss = static_cast<SquaredProbe&>(*s.loss);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kOutputsSetUp);
  loss.beginResidualScan(p->env);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kResidualScan);
  loss.beginResidualScan(p->env);
  loss.endResidualScan(p->env);
  // Neither a second begin nor the end of the pass moves the state; binding the residual models
  // does.
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kResidualScan);
  EXPECT_FALSE(loss.hasScanResult());
  loss.bindResidualModels(s.models, p->env);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kResidualModelsBound);

  // A first stage needs no search: state 4 at once, a Newton type, and no
  // step vector; every channel steps by 1.
  loss.setLineSearchType(QELAXLossFunction::kGridLineSearch);
  // The result false tells the caller that no pass over the records is needed for step lengths.
  // The grid type set just before is overwritten as well.
  EXPECT_FALSE(loss.startLineSearch(p->env));
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kStepLengthsSettled);
  EXPECT_EQ(loss.getLineSearchType(), QELAXLossFunction::kNewtonLineSearch);
  EXPECT_EQ(loss.getAlphaVector().getSize(), 0);
  EXPECT_EQ(loss.getMultiAlpha().getSize(), 0);
  // The loop goes one past the channel range on both sides: with an empty step vector the index is
  // not used, so channels 0 and C + 1 also give 1.
  for (int32_t j = 0; j <= kChannels + 1; ++j) EXPECT_EQ(loss.getAlpha(1, j), 1.0) << j;

  // Candidate 1 creates the current outputs once; later selections, even of
  // another candidate, change nothing.
  loss.selectModel(1, s.models, p->env);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kCurrentOutputsCreated);
  EXPECT_EQ(loss.getCurrentUnnormalizedOutputs().getNumResultFields(), 1);
  // Candidate 2 is accepted here because the selection has already been made and the call returns
  // without effect. The same call is fatal at the end of this test.
  loss.selectModel(2, s.models, p->env);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kCurrentOutputsCreated);
  EXPECT_EQ(loss.getCurrentUnnormalizedOutputs().getNumResultFields(), 1);

  // Beginning the output pass twice runs its work once; ending it always.
  loss.beginOutputScan(p->env);
  loss.beginOutputScan(p->env);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kOutputScan);
  // The probe counts the calls that reach the actual work, so 1 after two begins shows that the
  // second stopped early.
  EXPECT_EQ(loss.ivBeginOutputScans, 1);
  // Selecting in the middle of the output pass must not throw the state back, or the end of the
  // pass would start from the wrong place.
  loss.selectModel(2, s.models, p->env);
  loss.endOutputScan(p->env);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kOutputScanFinished);
  loss.endOutputScan(p->env);
  // Ending has no such guard: the second end runs its work again and the count becomes 2.
  EXPECT_EQ(loss.ivEndOutputScans, 2);
  loss.selectModel(2, s.models, p->env);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kOutputScanFinished);
  loss.beginOutputScan(p->env);
  // Once the pass is finished, a new begin counts as a new pass and raises the count to 2.
  EXPECT_EQ(loss.ivBeginOutputScans, 2);
  loss.endOutputScan(p->env);
  // A new residual pass may begin from any state.
  loss.beginResidualScan(p->env);
  EXPECT_EQ(loss.getState(), QELAXLossFunction::kResidualScan);
  // The new residual pass keeps the current output made earlier; the state goes back, the fields
  // do not.
  EXPECT_EQ(loss.getCurrentUnnormalizedOutputs().getNumResultFields(), 1);

  // Another candidate than 1 is refused while the loss still selects.
  const std::string out = qelaxExpectFatal([&] { loss.selectModel(2, s.models, p->env); });
  // The new residual pass put the loss back before its selection, so candidate 2 is now judged and
  // refused.
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
}

// A first stage settles at once, so this test needs a second one. The stored values include 7, to
// show that the old type is replaced without being looked at.
TEST_F(LossFunctionTest, ALaterStageSearchesNewtonStepsWhateverTypeItHeld) {
  targets();
  p->addFirstStage<QELAXSimpleSquaredLoss>();
  p->stage(1).loss->selectModel(1, p->stage(1).models, p->env);
  for (int32_t stored : {0, 2, 7}) {
    SCOPED_TRACE(stored);
    QELAXLossStage& s = p->addNextStageAs<SquaredProbe>();
    SquaredProbe& loss = static_cast<SquaredProbe&>(*s.loss);
    loss.bindResidualModels(s.models, p->env);
    loss.setLineSearchType(stored);
    EXPECT_TRUE(loss.startLineSearch(p->env));
    EXPECT_EQ(loss.getState(), QELAXLossFunction::kLineSearch);
    EXPECT_EQ(loss.getLineSearchType(), QELAXLossFunction::kNewtonLineSearch);
    EXPECT_TRUE(loss.hasScanResult());
    ASSERT_EQ(loss.getNegGradVector().getSize(), kChannels);
    EXPECT_EQ(loss.getHessianVector().getSize(), kChannels);
    EXPECT_EQ(loss.getAlphaVector().getSize(), kChannels);
    EXPECT_EQ(loss.getMultiAlpha().getSize(), 0);
    // The vector now exists and starts at 0, unlike the 1 that is read while it is empty.
    for (int32_t j = 1; j <= kChannels; ++j) EXPECT_EQ(loss.getAlpha(1, j), 0.0);
    // In state 3 a new start leaves the sums alone.
    loss.negGrad()[2] = 6.0;
    // The planted sums g = 6 and h = 4 must give the step 6 / 4 = 1.5 on channel 2 further down.
    loss.hessian()[2] = 4.0;
    // The start is repeated on purpose. If it sized or cleared the vectors again, sums already
    // gathered from records would be lost.
    EXPECT_TRUE(loss.startLineSearch(p->env));
    EXPECT_EQ(loss.getNegGradVector()[2], 6.0);
    EXPECT_TRUE(loss.finishLineSearch(0, p->env));
    EXPECT_EQ(loss.getState(), QELAXLossFunction::kStepLengthsSettled);
    EXPECT_FALSE(loss.hasScanResult());
    EXPECT_EQ(loss.getAlpha(1, 2), 1.5);
    // Finishing keeps the steps and drops the gradient sums, so these have to be read before the
    // search is finished.
    EXPECT_EQ(loss.getNegGradVector().getSize(), 0);
    // A settled search begins anew on the next start.
    EXPECT_TRUE(loss.startLineSearch(p->env));
    // The 1.5 of the settled search must not carry over into the new one.
    EXPECT_EQ(loss.getAlpha(1, 2), 0.0);
    // Releasing needs the environment, so it comes before the stage leaves the list. With it gone,
    // the next round again chains onto stage 1.
    p->stages.back()->release(p->env);
    p->stages.pop_back();
  }
}

// Two things make the residual models of a stage count as untrained: the models are missing or
// constant, or the step on channel 1 is 0, which takes away their effect.
TEST_F(LossFunctionTest, UntrainedMeansNoStepOrNoTrainedModel) {
  targets();
  const std::vector<QELAXLossRecord> records = qelaxLossRecords(3, 300, 0);
  QELAXLossStage& first = p->addFirstStage<QELAXSimpleSquaredLoss>();
  // With no models at all there is nothing trained, so an empty array counts as untrained.
  QELAXResidualModelArray none;
  EXPECT_TRUE(first.loss->residualModelsUntrained(none, p->env));
  // An untrained residual model is a constant one.
  EXPECT_TRUE(first.loss->residualModelsUntrained(first.models, p->env));
  train(1, records);
  // The check below would pass for the wrong reason, or fail without a hint, if training had ended
  // in a constant model.
  ASSERT_FALSE(first.model(1).isConstantModel(p->env));
  // A first stage never sizes its step vector: it steps by 1 on channel 1,
  // so its trained model counts.
  EXPECT_EQ(first.loss->getLineSearchType(), QELAXLossFunction::kNewtonLineSearch);
  EXPECT_EQ(first.general().getAlphaVector().getSize(), 0);
  EXPECT_FALSE(first.loss->residualModelsUntrained(first.models, p->env));
  p->finishStage(first);

  // A later stage's step on channel 1 decides whether its (trained) model
  // counts.
  QELAXLossStage& second = p->addNextStageAs<SquaredProbe>();
  SquaredProbe& loss = static_cast<SquaredProbe&>(*second.loss);
  loss.bindResidualModels(second.models, p->env);
  ASSERT_TRUE(loss.startLineSearch(p->env));
  // Only channel 1 is looked at: a step of 0.7 on channel 2 does not help when channel 1 has 0. A
  // negative step such as -0.2 is not zero, so the model counts.
  const struct {
    double alpha1;
    double alpha2;
    bool untrained;
  } cases[] = {{0.7, 0.0, false}, {0.0, 0.7, true}, {-0.2, 0.0, false}, {0.0, 0.0, true}};
  for (const auto& c : cases) {
    loss.alpha()[1] = c.alpha1;
    loss.alpha()[2] = c.alpha2;
    // The trained models of stage 1 are passed to the loss of stage 2, so that the step alone
    // decides the answer.
    EXPECT_EQ(loss.residualModelsUntrained(first.models, p->env), c.untrained) << c.alpha1;
    // Its own models are untrained whatever the step.
    EXPECT_TRUE(loss.residualModelsUntrained(second.models, p->env));
  }
}

// ---------------------------------------------------------------------------
// Copies and streams
// ---------------------------------------------------------------------------

// Copies of a loss without output fields (a loss whose numeric fields hold
// distributions cannot be copied: their distributions refuse it).
TEST_F(LossFunctionTest, ACopyKeepsStateTypeAndSumsAndALossIsNeverTransferred) {
  QELAXObjPtr<SquaredProbe> made = qelaxLossTestNew<SquaredProbe>(p->env);
  SquaredProbe& loss = *made;
  // State, type and sums are planted by hand, as this loss has no stage around it that could bring
  // it there.
  loss.setState(QELAXLossFunction::kLineSearch);
  loss.setLineSearchType(QELAXLossFunction::kGridLineSearch);
  loss.grid().setSize(2, p->env);
  // Row 1 stays empty while row 2 is sized, so the copy has to follow the size of each row.
  loss.grid()[2].setSize(kChannels, p->env);
  loss.grid()[2][3] = 7.5;
  loss.alpha().setSize(kChannels, p->env);
  loss.alpha()[4] = 0.25;
  // The target list holds references to fields that belong to the process, not fields of its own.
  loss.targets().setSize(1, p->env);
  loss.targets()[1] = p->field("y");

  // Copies and releases balance (the first copy grows the serial table).
  cloneObject<QELAXGeneralLoss>(loss, p->env).reset(p->env);
  // The count is taken after a first copy has come and gone, so growth that happens once does not
  // look like a leak at the end.
  const int64_t before = p->env->ivAllocatedBytes;
  QELAXObjPtr<QELAXGeneralLoss> copy = cloneObject<QELAXGeneralLoss>(loss, p->env);
  EXPECT_TRUE(copy->typeName().sameType(QELAXSimpleSquaredLoss::classTypeName()));
  EXPECT_EQ(copy->getState(), QELAXLossFunction::kLineSearch);
  EXPECT_EQ(copy->getLineSearchType(), QELAXLossFunction::kGridLineSearch);
  EXPECT_EQ(copy->getNumChannels(), kChannels);
  ASSERT_EQ(copy->getMultiAlpha().getSize(), 2);
  EXPECT_EQ(copy->getMultiAlpha()[2][3], 7.5);
  EXPECT_EQ(copy->getAlpha(1, 4), 0.25);
  // The copy points at the same field object; copying the list does not duplicate the field.
  EXPECT_EQ(copy->getTargets()[1], p->field("y"));
  // Serial numbers tell objects apart, so a copy must get one of its own.
  EXPECT_NE(copy->getSerialNumber(), loss.getSerialNumber());

  // A transfer from nothing is accepted and leaves the copy as it was; a transfer from a real loss
  // is fatal.
  copy->transferFrom(nullptr, p->env);
  EXPECT_EQ(copy->getState(), QELAXLossFunction::kLineSearch);
  const std::string out = qelaxExpectFatal([&] { copy->transferFrom(&loss, p->env); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos) << out;
  // The copy has to be released before the byte count is compared with the one taken earlier.
  copy.reset(p->env);
  EXPECT_EQ(p->env->ivAllocatedBytes, before);
  made.reset(p->env);
}

// A search has to be running here, because a loss offers a result while its line search is open.
// Merging needs the sums and what tells how to read them, while the fields are already known to
// the receiver.
TEST_F(LossFunctionTest, MergeModeCarriesOnlyStateTypeAndLineSearchMembers) {
  targets();
  p->addFirstStage<QELAXSimpleSquaredLoss>();
  p->stage(1).loss->selectModel(1, p->stage(1).models, p->env);
  QELAXLossStage& s = p->addNextStage();
  s.loss->bindResidualModels(s.models, p->env);
  ASSERT_TRUE(s.loss->startLineSearch(p->env));

  QELAXRecordingWriter merged(QELAXObjWriter::kModeScanResults);
  s.loss->write(merged, p->env);
  // Comparing whole lists also proves that no other member is written in this mode and that the
  // order is fixed.
  EXPECT_EQ(keysWritten(merged),
            (std::vector<std::string>{"mergeWithSerialNumber", "ivState", "ivLineSearchType",
                                      "ivNegGradVector", "ivHessianVector", "ivAlphaVector",
                                      "ivMultiAlpha", "ivMultiAlphaStepSize"}));
  // The state travels as an integer.
  const auto state = std::find(merged.items.begin(), merged.items.end(), "K:ivState");
  ASSERT_NE(state, merged.items.end());
  // The item after a key is its value, and I: marks an integer. The 3 is the state of a running
  // line search.
  EXPECT_EQ(*(state + 1), "I:3");

  QELAXRecordingWriter whole(QELAXObjWriter::kModeWholeObjects);
  s.loss->write(whole, p->env);
  // Keys of nested objects are in this list too, so the members are looked up one by one and the
  // lists are not compared as a whole.
  const std::vector<std::string> keys = keysWritten(whole);
  std::vector<std::string> top;
  for (const char* k : {"pseudoResiduals",
                        "inverseVarianceWeights",
                        "ivResidualModelOutputs",
                        "currentUnnormalizedOutputs",
                        "ivState",
                        "ivLineSearchType",
                        "ivTargets",
                        "ivPreviousPredictedValues",
                        "ivResiduals",
                        "ivInvVarFields",
                        "ivResidualPredictions",
                        "ivResidualStdDevs",
                        "ivCurrentPredictedValues",
                        "ivFinalPredictedValues",
                        "ivFinalStandardDeviations",
                        "ivInvVarPtr",
                        "ivNegGradVector",
                        "ivHessianVector",
                        "ivAlphaVector",
                        "ivMultiAlpha",
                        "ivMultiAlphaStepSize"}) {
    const auto at = std::find(keys.begin(), keys.end(), k);
    EXPECT_NE(at, keys.end()) << k;
    // A key that is absent has been reported by the check above. Leaving it out keeps the order
    // check from failing again for each key after it.
    if (at != keys.end()) top.push_back(k);
  }
  // In declaration order.
  size_t last = 0;
  for (const std::string& k : top) {
    // The first position of each key is compared, which is enough because positions must not go
    // down from one key to the next.
    const size_t at = size_t(std::find(keys.begin(), keys.end(), k) - keys.begin());
    EXPECT_GE(at, last) << k;
    last = at;
  }
  // A loss with a result: exactly its line-search state, in state 3 only.
  EXPECT_TRUE(s.loss->hasScanResult());
  QELAXRecordingWriter result(QELAXObjWriter::kModeScanResults);
  s.loss->writeScanResult(result, QELAXDataScan::keyScanResult(), p->env);
  EXPECT_EQ(std::count(result.items.begin(), result.items.end(), "K:ScanResult"), 1);
  // The result carries the concrete type name once, so the receiver can tell which loss it has to
  // build.
  EXPECT_EQ(std::count(result.items.begin(), result.items.end(), "T:QELAXSimpleSquaredLoss"), 1);
}

// A loss that was sent must work on the receiver's own fields. The test writes two stages of p and
// reads them into a second process built from the same columns.
TEST_F(LossFunctionTest, AWorkerReadsTheStagesIntoItsOwnFields) {
  targets(false, true);
  const std::vector<QELAXLossRecord> records = qelaxLossRecords(5, 200, 0);
  p->addFirstStage<QELAXSimpleSquaredLoss>();
  p->finishStage(p->stage(1));
  QELAXLossStage& s = p->addNextStageAs<SquaredProbe>();
  s.loss->bindResidualModels(s.models, p->env);
  ASSERT_TRUE(s.loss->startLineSearch(p->env));
  // The value 0.25 differs from both the starting step 0 and the fallback 1, so finding it in the
  // worker shows that the vector itself has travelled.
  static_cast<SquaredProbe&>(*s.loss).alpha()[2] = 0.25;
  p->finishStage(s);
  // The bytes are written once and read in both rounds, so the second round has to bring the same
  // result over objects that are already filled.
  const std::string bytes = qelaxWriteStages(*p);

  QELAXLossProcess worker(kChannels);
  worker.build(qelaxLossColumns());
  // Twice: a worker reads each request into the objects it holds.
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    qelaxReadStages(worker, bytes, 2);
    ASSERT_EQ(worker.stages.size(), 2u);
    const QELAXGeneralLoss& read = worker.stage(2).general();
    const QELAXGeneralLoss& sent = s.general();
    EXPECT_EQ(read.getState(), sent.getState());
    EXPECT_EQ(read.getLineSearchType(), QELAXLossFunction::kNewtonLineSearch);
    // The name map is not taken from the sender: the loss read must use the worker's map, or its
    // names would lead to foreign fields.
    EXPECT_EQ(read.getFieldNameMap(), worker.map.get());
    EXPECT_EQ(read.getAlpha(1, 2), 0.25);
    EXPECT_EQ(read.getTargets()[1], worker.field("y"));
    EXPECT_EQ(read.getInvVarPtr(), worker.field("v"));
    // Both sides are listed in pairs, so that the same four checks run on each kind of field
    // reference.
    const struct {
      const QELAXGeneralLoss::QELAXFieldRefArray& read;
      const QELAXGeneralLoss::QELAXFieldRefArray& sent;
    } refs[] = {{read.getPreviousPredictedValues(), sent.getPreviousPredictedValues()},
                {read.getResiduals(), sent.getResiduals()},
                {read.getInvVarFields(), sent.getInvVarFields()},
                {read.getResidualPredictions(), sent.getResidualPredictions()},
                {read.getResidualStdDevs(), sent.getResidualStdDevs()},
                {read.getCurrentPredictedValues(), sent.getCurrentPredictedValues()},
                {read.getFinalPredictedValues(), sent.getFinalPredictedValues()},
                {read.getFinalStandardDeviations(), sent.getFinalStandardDeviations()}};
    for (const auto& r : refs) {
      // The size and null checks are asserts, because the lines below index the list and use the
      // field.
      ASSERT_EQ(r.read.getSize(), 1);
      ASSERT_NE(r.read[1], nullptr);
      EXPECT_EQ(nameOf(r.read[1]), nameOf(r.sent[1]));
      EXPECT_EQ(worker.mapped(nameOf(r.read[1])), r.read[1]);
      // An equal name on a different object is the aim: the worker has its own field, and a
      // pointer shared with the sender would mix the two processes.
      EXPECT_NE(r.read[1], r.sent[1]);
    }
    EXPECT_EQ(entries(read.getResidualModelOutputs(1)), entries(sent.getResidualModelOutputs(1)));
    // The residual model trains on the worker's pseudo-residual.
    EXPECT_EQ(worker.stage(2).model(1).getTargetField(), read.getResiduals()[1]);
  }
  worker.release();
  // The worker was in use last, so p is entered again before the fixture goes on with it.
  p->enter();
}

// Each case breaks one member of a sound loss, writes it, mends it and expects the reader to stop
// with the matching cause. One fault at a time shows that each check works by itself.
TEST_F(LossFunctionTest, StreamsThatDoNotFitTheLossAreRefused) {
  targets();
  p->addFirstStage<QELAXSimpleSquaredLoss>();
  p->stage(1).loss->selectModel(1, p->stage(1).models, p->env);
  QELAXLossStage& s = p->addNextStageAs<SquaredProbe>();
  SquaredProbe& loss = static_cast<SquaredProbe&>(*s.loss);
  s.loss->bindResidualModels(s.models, p->env);
  ASSERT_TRUE(s.loss->startLineSearch(p->env));

  QELAXLossProcess worker(kChannels);
  worker.build(qelaxLossColumns());
  // The break and mend functions hold references to the loss and the fixture, so the table can be
  // used just inside this test.
  const struct {
    const char* cause;
    std::function<void()> breakIt;
    std::function<void()> mend;
  } cases[] = {
      {"Loss read from a stream: its state lies outside 0 to 7", [&] { loss.setState(9); },
       [&] { loss.setState(QELAXLossFunction::kLineSearch); }},
      {"Loss read from a stream: its fields are not one per target",
       [&] {
         // The other field lists still have one entry, so two targets no longer fit them. The
         // second target is a valid field, which leaves the count as the single fault.
         loss.targets().setSize(2, p->env);
         loss.targets()[2] = p->field("y");
       },
       [&] { loss.targets().setSize(1, p->env); }},
      {"Loss read from a stream: a field of a target is missing",
       [&] { loss.targets()[1] = nullptr; }, [&] { loss.targets()[1] = p->field("y"); }},
      {"A loss needs numeric targets; the target field k is not numeric",
       [&] { loss.targets()[1] = p->field("k"); }, [&] { loss.targets()[1] = p->field("y"); }},
      {"Loss read from a stream: its line-search sums are not one per channel",
       [&] { loss.negGrad().setSize(kChannels + 1, p->env); },
       [&] { loss.negGrad().setSize(kChannels, p->env); }},
      {"Loss read from a stream: its line-search sums are not one per channel",
       [&] {
         // The grid is checked row by row: one row that is a channel short is refused with the
         // same cause as a gradient vector that is one too long.
         loss.grid().setSize(1, p->env);
         loss.grid()[1].setSize(kChannels - 1, p->env);
       },
       [&] { loss.grid().setSize(0, p->env); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    // The previous case read into the worker, so p is entered before its loss is touched again.
    p->enter();
    c.breakIt();
    const std::string bytes = qelaxWriteStages(*p);
    // The loss is mended as soon as the bytes exist. The fault lives on in the bytes, and the next
    // case starts from a sound loss.
    c.mend();
    const std::string out = qelaxExpectFatal([&] { qelaxReadStages(worker, bytes, 2); });
    EXPECT_NE(out.find(std::string("PROBABLE CAUSE: ") + c.cause), std::string::npos) << out;
  }
  // The mended loss reads.
  p->enter();
  const std::string bytes = qelaxWriteStages(*p);
  qelaxReadStages(worker, bytes, 2);
  // The same loss and worker now succeed, so the refusals above came from the planted faults and
  // not from the setup.
  EXPECT_EQ(worker.stage(2).loss->getState(), QELAXLossFunction::kLineSearch);
  worker.release();
  p->enter();
}

// ---------------------------------------------------------------------------
// Output pass
// ---------------------------------------------------------------------------

TEST_F(LossFunctionTest, TheOutputPassFeedsAndSendsTheOutputDistributions) {
  // Both stages are trained and finished first, since the output pass needs final steps and
  // predictions that differ from a constant.
  targets();
  const std::vector<QELAXLossRecord> records = qelaxLossRecords(6, 300, 0);
  p->addFirstStage<QELAXSimpleSquaredLoss>();
  train(1, records);
  // Finishing stage 1 comes before the second stage is added, because that stage builds on its
  // current output.
  p->finishStage(p->stage(1));
  p->addNextStage();
  train(2, records);
  QELAXLossStage& s = p->stage(2);
  p->finishStage(s);
  // The distributions hang on numeric fields, while the loss hands out general field pointers,
  // hence the casts.
  QELAXNumField* current = static_cast<QELAXNumField*>(s.general().getCurrentPredictedValues()[1]);
  QELAXNumField* residual = static_cast<QELAXNumField*>(s.general().getResidualPredictions()[1]);
  current->setSampleFlag(1);
  residual->setSampleFlag(1);

  // The number of ScanResult keys tells how many distributions were sent. Inside the lambda the
  // name entries means the parameter and hides the helper function of that name.
  auto scanResults = [&](int32_t* entries) {
    QELAXRecordingWriter writer(QELAXObjWriter::kModeScanResults);
    s.loss->writeScanResult(writer, QELAXDataScan::keyScanResult(), p->env);
    *entries = int32_t(std::count(writer.items.begin(), writer.items.end(), "K:ScanResult"));
    return writer.items;
  };
  int32_t n = 0;
  scanResults(&n);
  EXPECT_EQ(n, 0);
  // Outside state 6 the record step feeds no distribution.
  for (int32_t row = 0; row < 10; ++row) {
    qelaxLoadLossRecord(*p, records[size_t(row)]);
    // Stage 1 runs before stage 2, which adds its step to the prediction stage 1 has just written.
    p->apply(p->stage(1));
    p->apply(s);
  }
  // Predictions were computed for ten records, but with no output pass open none of them may be
  // counted.
  EXPECT_EQ(current->getNumFieldDist()->getCurrValidCount(), 0.0);

  s.loss->beginOutputScan(p->env);
  for (int32_t row = 0; row < 50; ++row) {
    qelaxLoadLossRecord(*p, records[size_t(row)]);
    // The second argument is the channel of the record's fold. It does not reduce the counts
    // below, which cover all channels.
    p->recordStep(2, qelaxLossRecordChannel(row, kChannels));
  }
  // Every channel's value of every record.
  EXPECT_EQ(current->getNumFieldDist()->getCurrValidCount(), 50.0 * kChannels);
  EXPECT_EQ(residual->getNumFieldDist()->getCurrValidCount(), 50.0 * kChannels);
  // This flag speaks for line-search sums and stays false here, although writeScanResult below
  // does send the two distributions.
  EXPECT_FALSE(s.loss->hasScanResult());
  const std::vector<std::string> items = scanResults(&n);
  EXPECT_EQ(n, 2);
  // The current output first, then the residual prediction of its position.
  std::vector<std::string> names;
  // The bound leaves out the last item, so that the value after a key can be read without running
  // past the end.
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (items[i] == "K:ivName") names.push_back(items[i + 1]);
  }
  // The order is part of the contract, as the names follow the position of each output. The second
  // name is the prefix, the residual name Residual_y_2 and the suffix 2 of the stage.
  EXPECT_EQ(names, (std::vector<std::string>{"S:UnnormalizedPredicted_y_2",
                                             "S:Predicted_Residual_y_2_2"}));
  s.loss->endOutputScan(p->env);
  scanResults(&n);
  // After the end of the pass nothing is offered any more, so the same distributions cannot be
  // sent and merged a second time.
  EXPECT_EQ(n, 0);
}

}  // namespace
