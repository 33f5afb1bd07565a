/*
 * Fills whatever the caller left empty in an InitContext with live checks and a steady clock bound
 * to the shell's executor, so values set beforehand are kept.
 */
#include "app/init/init_context.hpp"

namespace zelto::app::init {

void use_live_defaults(InitContext& context) {
    const asio::any_io_executor executor = context.shell.executor();
    // An empty framework check replaces the whole EndpointChecks set at once.
    if (!context.checks.framework)
        context.checks = live_endpoint_checks(executor, context.shell.env());
    if (!context.check_llm)
        context.check_llm = [executor](deployment::DeploymentConfig& config) {
            return config.validate_llm_connectivity(executor);
        };
    if (!context.check_embedding)
        context.check_embedding = [executor](deployment::DeploymentConfig& config) {
            return config.validate_embedding_connectivity(executor);
        };
    if (!context.clock) context.clock = runtime::make_steady_clock(executor);
}

} // namespace zelto::app::init
