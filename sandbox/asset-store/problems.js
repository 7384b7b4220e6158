// Problem-details error answers of the asset-manager API: {type, title, detail, status}.
export class Problem extends Error {
  constructor(status, type, title, detail) {
    super(detail);
    this.status = status;
    this.type = type;
    this.title = title;
  }

  body() {
    return { type: this.type, title: this.title, detail: this.message, status: this.status };
  }
}

export const problems = {
  unauthorized: (detail) => new Problem(401, 'error/authorization', 'Unauthorized', detail),
  invalidUuid: (text) => new Problem(400, 'error/invalid_uuid', 'Invalid UUID', `Invalid UUID: ${text}`),
  assetNotFound: (id) => new Problem(404, 'error/asset/not_found', 'Asset not found', `Asset ${id} does not exist`),
  versionNotFound: (what) =>
    new Problem(404, 'error/version/not_found', 'Version not found', `Version ${what} does not exist`),
  lockNotFound: (name) => new Problem(404, 'error/lock/not_found', 'Lock not found', `Asset ${name} is not locked`),
  locked: (name, user) => new Problem(409, 'error/asset/locked', 'Asset locked', `Asset ${name} is locked by ${user}`),
  archived: (name) => new Problem(409, 'error/asset/archived', 'Asset archived', `Asset ${name} is archived`),
  assetDependencyNotFound: (id) =>
    new Problem(404, 'error/asset_dependency/not_found', 'Dependency not found', `Asset ${id} does not exist`),
  versionDependencyNotFound: (what) =>
    new Problem(404, 'error/version_dependency/not_found', 'Dependency not found', `Dependency ${what} does not exist`),
  illegalDependency: (detail) => new Problem(400, 'error/illegal_dependency', 'Illegal dependency', detail),
  versionExists: (name) =>
    new Problem(409, 'error/version/already_exists', 'Version exists', `Version ${name} already exists`),
  lockRequired: (name) =>
    new Problem(409, 'error/asset/lock_required', 'Lock required', `Asset ${name} must be locked first`),
  notLatest: (url) =>
    new Problem(409, 'error/version/not_latest', 'Version not latest', `Version ${url} is not the latest version`),
  assetExists: (name) => new Problem(409, 'error/asset/already_exists', 'Asset exists', `Asset ${name} already exists`),
  assetTypeNotFound: (name) =>
    new Problem(404, 'error/asset_type/not_found', 'Asset type not found', `Asset type ${name} does not exist`),
  illegalTar: (detail) => new Problem(400, 'error/illegal_tar', 'Illegal archive', detail),
  forbidden: (detail) => new Problem(403, 'error/authorization', 'Forbidden', detail),
  badRequest: (detail) => new Problem(400, null, 'Bad request', detail),
  notFound: (what) => new Problem(404, null, 'Not found', `${what} not found`),
};

export function sendProblem(res, problem) {
  res.status(problem.status).type('application/problem+json').send(JSON.stringify(problem.body()));
}
