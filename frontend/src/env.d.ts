declare const __VELMO_BUILD_ID__: string;
declare const __VELMO_BUILD_TIME__: string;
declare const __VELMO_UPDATE_MANIFEST_URL__: string;
declare const __VELMO_TEST_HOOKS__: boolean;
declare const __VELMO_FEEDBACK_BASE_URL__: string;
declare const __VELMO_PAIRING_DEFAULT_URL__: string;
