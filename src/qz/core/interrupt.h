// The process-wide interrupt flag: true while long loops may go on, cleared by ctrlchandler.
#pragma once

// Estimation, prediction and scoring stop at their next check once it is false; run_ctx sets it
// back to true when a run starts.
extern "C" volatile bool __run;
