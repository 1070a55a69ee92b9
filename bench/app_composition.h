// The whole program as the application benchmarks compose it: what the
// process entry builds from the stamped configuration, pointed at a local
// service instead (its origin, its authority, the hosts of its sign-in
// page), on the build's resource folder, with the credentials in a
// volatile vault, so that no keyring is needed. Everything else (data and
// configuration folders, pets, windows, sound) is the program's own,
// found through the XDG variables as usual. GUI thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "account/credential_vault.h"
#include "companions/companion_controller.h"
#include "platform/network/tls_configuration.h"
#include "startup/app_controller.h"

#include "startup/process_setup.h"

namespace app_bench {

// The world account of the local service's default world.
inline constexpr int64_t kWorldAccount = 1001;

struct ServiceAddress {
  std::string origin;
  std::filesystem::path authority;
};

inline startup::AppController::Environment composition(
    const ServiceAddress& service, const std::filesystem::path& resources,
    std::shared_ptr<account::CredentialVault> vault) {
  const platform::resources::ResourceFolder resourceFolder =
      platform::resources::ResourceFolder::withResources(resources);
  startup::AppController::Environment environment;
  environment.services.resourceFolder = resourceFolder;
  environment.services.loadConfiguration =
      [origin = service.origin](const platform::resources::ResourceFolder& b) {
        app_base::AppConfiguration configuration = startup::loadAppConfiguration(b);
        configuration.services.api.origin = origin;
        configuration.services.analytics.endpoint = origin + "/v2/event/list";
        return configuration;
      };
  environment.services.legacyIsRunning = [](const std::string&) { return false; };
  environment.services.preferredLanguages = [] { return std::vector<std::string>{"en"}; };
  // Trusted as a development build trusts the local service.
  platform::network::setDevelopmentCA(service.authority);
  environment.services.infrastructure.vault = std::move(vault);
  environment.services.signInHosts = {"localhost", "127.0.0.1"};
  environment.services.pets.instance.controller.resourceFolder = resourceFolder;
  environment.alert = [](const QString& message, const QString& help, const QString&) {
    std::cerr << "start-up alert: " << message.toStdString() << " " << help.toStdString() << "\n";
  };
  return environment;
}

// The account and its desktop are loaded.
inline bool signedIn(startup::AppServices& services) {
  return services.account().account() && services.desktop().snapshot() &&
         !services.desktop().loading();
}

// The first `count` pets of the signed-in account's desktop; empty until
// the account and its desktop are loaded.
inline std::vector<int64_t> firstPets(startup::AppServices& services, size_t count) {
  if (!signedIn(services)) return {};
  std::vector<int64_t> pets;
  for (const auto& pet : services.desktop().snapshot()->pets) {
    if (pets.size() == count) break;
    pets.push_back(pet.id());
  }
  return pets;
}

inline companions::CompanionController* controllerOf(startup::AppServices& services, int64_t pet) {
  auto* instance = services.companions().instance(pet);
  return instance ? instance->controller() : nullptr;
}

// Starts each of `pets` that has no instance yet, as the user does from the
// home page.
inline void startPets(startup::AppController& appController, const std::vector<int64_t>& pets) {
  startup::AppServices& services = *appController.services();
  for (const int64_t pet : pets) {
    if (services.companions().instance(pet)) continue;
    services.desktop().select(pet);
    appController.startCompanion();
  }
}

// How many of `pets` have put a frame on the screen.
inline size_t playingPets(startup::AppServices& services, const std::vector<int64_t>& pets) {
  return static_cast<size_t>(std::count_if(pets.begin(), pets.end(), [&](int64_t pet) {
    auto* controller = controllerOf(services, pet);
    return controller && controller->desktopRenderer() &&
           controller->desktopRenderer()->presentedFrameCount() > 0;
  }));
}

}  // namespace app_bench
