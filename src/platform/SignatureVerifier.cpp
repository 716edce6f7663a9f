/*
 * Looks up the process-wide verifier; without a chosen backend the call ends the process.
 */
#include "platform/SignatureVerifier.h"

#include "platform/SharedBackend.h"

SignatureVerifier& SignatureVerifier::shared() {
    return SharedBackend<SignatureVerifier>::shared();
}
