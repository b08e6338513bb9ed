// What the account tab shows for a failed sign-in command. The core answers bare codes so that the
// page can say them in the user's language; these are the Spanish source texts of that lookup.
export const AUTH_ERROR_TEXTS: Readonly<Record<string, string>> = {
  auth_email: 'Introduce un correo válido',
  auth_credentials: 'El correo o la contraseña son incorrectos',
  auth_password: 'La contraseña debe tener entre 8 y 128 caracteres',
  auth_password_policy: 'La contraseña no cumple los requisitos de seguridad',
  auth_password_same: 'La contraseña nueva debe ser diferente de la anterior',
  auth_unconfirmed: 'Confirma tu correo antes de iniciar sesión',
  auth_confirmation_required: 'Activa la confirmación de correo en Supabase antes de registrarte',
  auth_flow: 'La verificación ha caducado. Solicita otro código',
  auth_recovery: 'La autorización para restablecer ha caducado. Verifica tu correo otra vez',
  auth_reset: 'No se pudo confirmar el cambio. Prueba la contraseña nueva o vuelve a verificar el correo',
  auth_code: 'El código es incorrecto o ha caducado',
  auth_rate_limit: 'Espera un momento antes de volver a intentarlo',
  auth_network: 'No se pudo conectar. Comprueba la red y vuelve a intentarlo',
  auth_storage: 'No se pudo acceder al almacén seguro de Windows',
  auth_send: 'No se pudo enviar el código. Comprueba el correo y la configuración de envío',
  auth_response: 'El servicio de acceso devolvió una respuesta no válida',
  auth_expired: 'La sesión ha caducado. Vuelve a iniciar sesión',
  auth_logout: 'Has salido de este dispositivo, pero no se pudo revocar la sesión remota',
  auth_unconfigured: 'Esta versión no tiene configurado el inicio de sesión',
};

export const AUTH_ERROR_FALLBACK = 'No se pudo iniciar sesión. Vuelve a intentarlo';

/** The Spanish text (a translation key) for a failure of a sign-in command. */
export function authErrorText(failure: unknown): string {
  if (typeof failure === 'string' && Object.hasOwn(AUTH_ERROR_TEXTS, failure)) return AUTH_ERROR_TEXTS[failure];
  return AUTH_ERROR_FALLBACK;
}

// The one checkout failure worth telling apart: the service is up but its payments are not set
// up yet, which retrying will not cure. The service words it in Chinese and it is shown as it is.
export const CHECKOUT_NOT_CONFIGURED = '测试支付尚未配置完成';
export const CHECKOUT_FAILED = 'No se pudo abrir el pago. Inténtalo de nuevo.';

export interface CheckoutMessage {
  text: string;
  translated: boolean;
}

export function checkoutErrorMessage(failure: unknown): CheckoutMessage {
  return failure === CHECKOUT_NOT_CONFIGURED
    ? { text: CHECKOUT_NOT_CONFIGURED, translated: false }
    : { text: CHECKOUT_FAILED, translated: true };
}
